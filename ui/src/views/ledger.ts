// The ledger dialog: the decisions of today, this week or this month, their
// figures and the most recent entries with result, channel and wait.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { append, byId, clear, el } from "../dom";
import { particle, t } from "../terms";
import { errorText } from "../toast";
import type { Ledger, LedgerEntry } from "../types";

export type LedgerRange = "today" | "week" | "month";
const tabs: [LedgerRange, string][] = [
  ["today", "오늘"],
  ["week", "이번 주"],
  ["month", "이번 달"],
];

export function resultWord(result: string): string {
  switch (result) {
    case "allow":
      return t("approve");
    case "always":
      return t("always");
    case "deny":
      return t("deny");
    case "answer":
      return t("stampAnswer");
    case "closed":
      return "끊김";
    case "timeout":
      return "시간 초과";
    case "terminal":
      return "터미널";
    default:
      return "모름";
  }
}

export function channelWord(via: string): string {
  switch (via) {
    case "app":
      return t("hall");
    case "terminal":
      return "터미널";
    case "auto":
      return "자동";
    case "team":
      return "다른 PC";
    case "phone":
      return "폰";
    default:
      return via || "—";
  }
}

export function waitText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "—";
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}초`;
  const m = Math.floor(s / 60);
  return m < 60 ? `${m}분 ${s % 60}초` : `${Math.floor(m / 60)}시간 ${m % 60}분`;
}

function time(ts: number): string {
  const d = new Date(ts);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function figures(l: Ledger): HTMLElement {
  const row = (name: string, value: string, key: string) => el("div", { class: "ledger-fig", "data-key": key }, el("dt", {}, name), el("dd", {}, value));
  return el(
    "dl",
    { class: "ledger-figures" },
    row("결정", `${l.decisions}건`, "decisions"),
    row(t("approve"), `${l.allowed + l.always}건 (${t("always")} ${l.always})`, "allowed"),
    row(t("deny"), `${l.denied}건`, "denied"),
    row("앱에서 · 터미널에서", `${l.inApp} · ${l.inTerminal}`, "where"),
    row("기다린 시간", `모두 ${waitText(l.waitTotalMs)} · 중앙값 ${waitText(l.waitMedianMs)}`, "wait"),
    row("끝낸 차례", `${l.turns}번`, "turns"),
  );
}

function entry(e: LedgerEntry): HTMLElement {
  return el(
    "tr",
    { class: `entry result-${e.result}` },
    el("td", { class: "ts" }, time(e.ts)),
    el("td", { class: "result" }, resultWord(e.result)),
    el("td", { class: "name" }, e.name),
    el("td", { class: "tool" }, e.tool, e.key ? el("span", { class: "key muted" }, ` ${e.key}`) : null),
    el("td", { class: "via" }, channelWord(e.via)),
    el("td", { class: "wait" }, waitText(e.waitMs)),
  );
}

export function openLedger(bridge: Bridge, range: LedgerRange = "today"): void {
  const dialog = byId<HTMLDialogElement>("ledger");
  let box = dialog.querySelector<HTMLElement>(".body");
  if (!box) {
    box = el("div", { class: "body" });
    dialog.insertBefore(box, dialog.querySelector("form"));
  }
  const body = box;
  let seq = 0;
  const bar = el("div", { class: "tabs", role: "tablist" });
  const view = el("div", { class: "ledger-view" });
  const buttons = tabs.map(([id, label]) => {
    const b = el("button", { type: "button", role: "tab", "data-range": id }, label);
    b.addEventListener("click", () => void show(id));
    return b;
  });
  bar.append(...buttons);
  clear(body);
  append(body, bar, view, el("p", { class: "muted note" }, `${t("ledger")}${particle(t("ledger"), "은", "는")} 이 PC에만 90일 동안 남아요 (journal.jsonl)`));

  async function show(r: LedgerRange): Promise<void> {
    const mine = ++seq;
    for (const b of buttons) b.setAttribute("aria-selected", String(b.dataset.range === r));
    clear(view);
    view.append(el("p", { class: "muted" }, "불러오는 중…"));
    try {
      const l = await bridge.invoke(C.get_ledger, { range: r });
      if (mine !== seq) return;
      clear(view);
      const recent = l.recent.length
        ? el(
            "table",
            { class: "recent" },
            el("thead", {}, el("tr", {}, ...["때", "결과", "세션", "도구", "어디서", "기다림"].map((h) => el("th", {}, h)))),
            el("tbody", {}, ...l.recent.map(entry)),
          )
        : el("p", { class: "muted" }, "아직 적힌 결정이 없어요");
      append(view, figures(l), el("h3", {}, "최근"), recent);
    } catch (err) {
      if (mine !== seq) return;
      clear(view);
      view.append(el("p", { class: "muted" }, bridge.missing(C.get_ledger) ? `${t("ledger")}${particle(t("ledger"), "은", "는")} 아직 비어 있어요` : errorText(err)));
    }
  }
  if (!dialog.open) dialog.showModal();
  void show(range);
}
