// The poster's sheet: a request with its tool, summary, details, risks,
// history and the buttons 1, 2 (when it can be always allowed) and 3; or a
// question with its items, numbered options, free answers and the send
// button; and the status line under either.
import { clear, el } from "../dom";
import { t } from "../terms";
import { sessions } from "../store";
import { isHotRisk, type Answer } from "../waiting";
import { historyLine } from "./approvals";
import { collectAnswers, questionItems, waitingItems, type Item, type PosterState } from "./poster_state";

export interface PosterActions {
  close(): void;
  decide(item: Item, answer: Answer): void;
  always(item: Item): void;
  send(item: Item): void;
  // Picks an option of question item `i`, then shows the question again.
  pick(item: Item, i: number, label: string): void;
}

export interface PosterView {
  status(text: string, error?: boolean): void;
  request(item: Item): void;
  question(item: Item): void;
  // The always button waits for its second press.
  armAlways(item: Item): void;
  // The keyboard goes to the sheet itself, so no answer is one key away from
  // a press the user did not mean.
  focusSheet(): void;
}

// Which control of the sheet had the keyboard, to give it back after a repaint.
type FocusSpot = { kind: "free" | "opt"; i: number; j: number } | { kind: "sheet" | "send" | "other" } | null;
// j of a free answer is where its caret stood.

function focusSpot(root: HTMLElement): FocusSpot {
  const a = document.activeElement as HTMLElement | null;
  if (!a || !root.contains(a)) return null;
  const q = a.closest<HTMLElement>(".q-item");
  const i = Number(q?.dataset.i ?? -1);
  if (a.classList.contains("free")) return { kind: "free", i, j: (a as HTMLInputElement).selectionStart ?? -1 };
  if (a.classList.contains("opt")) return { kind: "opt", i, j: Number(a.dataset.n) - 1 };
  if (a.classList.contains("sheet")) return { kind: "sheet" };
  if (a.classList.contains("send")) return { kind: "send" };
  return { kind: "other" };
}

export function createPosterView(root: HTMLElement, state: PosterState, act: PosterActions): PosterView {
  let statusLine: HTMLElement | null = null;

  function sheet(): HTMLElement | null {
    return root.querySelector<HTMLElement>(".sheet");
  }

  function frame(item: Item, kind: string, kicker: string, ...body: (HTMLElement | null)[]): void {
    clear(root);
    const items = waitingItems(sessions());
    const at = items.findIndex((i) => i.key === item.key);
    const closer = el("button", { type: "button", class: "close", title: "닫기(Esc)" }, "✕");
    closer.addEventListener("click", act.close);
    statusLine = el("p", { class: "status", role: "status" });
    const style = document.documentElement.dataset.poster === "scroll" ? "상소 두루마리" : "현상금 포스터";
    root.append(
      el(
        "div",
        { class: `sheet ${kind}`, tabindex: -1, "aria-label": `${kicker} — ${item.session.name}` },
        el("div", { class: "bar" }, el("span", { class: "style" }, style), el("span", { class: "count" }, `${at + 1} / ${items.length}`), closer),
        el("div", { class: "kicker" }, kicker),
        el("h2", { class: "who", title: item.session.cwd }, item.session.name),
        ...body,
        statusLine,
      ),
    );
  }

  function request(item: Item): void {
    const p = item.req!;
    const detail = (p.detail ?? []).map((d) =>
      el("div", { class: "detail" }, el("span", { class: "label" }, d.label), d.code ? el("pre", {}, d.text) : el("span", { class: "text" }, d.text)),
    );
    const risks = (p.risks ?? []).map((r) => el("span", { class: `risk${isHotRisk(r) ? " hot" : ""}` }, r));
    const allow = el("button", { type: "button", class: "allow" }, `1 ${t("approve")}`);
    allow.addEventListener("click", () => act.decide(item, "allow"));
    const deny = el("button", { type: "button", class: "deny" }, `3 ${t("deny")}`);
    deny.addEventListener("click", () => act.decide(item, "deny"));
    let always: HTMLButtonElement | null = null;
    if (p.alwaysLabel) {
      always = el("button", { type: "button", class: "always", title: `${t("always")} = ${p.alwaysLabel}` }, `2 ${t("always")}`);
      always.addEventListener("click", () => act.always(item));
    }
    const history = historyLine(p);
    frame(
      item,
      "req",
      t("requestKicker"),
      el("div", { class: "tool" }, p.tool),
      el("p", { class: "summary" }, p.summary),
      ...detail,
      risks.length ? el("div", { class: "risks" }, ...risks) : null,
      history ? el("p", { class: "history" }, history) : null,
      p.alwaysLabel ? el("p", { class: "always-label" }, `${t("always")} = ${p.alwaysLabel}`) : null,
      el("div", { class: "answers" }, allow, always, deny),
    );
  }

  // After a repaint the keyboard stays where it was: in the same free answer,
  // or on the options of the question in hand (which a single pick moves on).
  function giveBack(spot: FocusSpot): void {
    if (!spot) return;
    const q = root.querySelectorAll<HTMLElement>(".q-item");
    if (spot.kind === "free") {
      const input = q[spot.i]?.querySelector<HTMLInputElement>("input.free");
      input?.focus();
      if (input && spot.j >= 0) input.setSelectionRange(spot.j, spot.j);
    }
    else if (spot.kind === "opt") {
      const same = spot.i === state.qIndex ? q[spot.i]?.querySelectorAll<HTMLElement>(".opt")[spot.j] : null;
      (same ?? q[state.qIndex]?.querySelector<HTMLElement>(".opt") ?? sheet())?.focus();
    } else if (spot.kind === "send") root.querySelector<HTMLElement>("button.send")?.focus();
    else sheet()?.focus();
  }

  // The question in hand at the last paint: a pick that moved on shows here.
  let shownQ = -1;
  let shownKey: string | null = null;

  function question(item: Item): void {
    const spot = focusSpot(root);
    const moved = shownKey === item.key && shownQ !== state.qIndex;
    const items = questionItems(item.question!);
    const sendBtn = el("button", { type: "button", class: "send" }, `${t("answer")} (Enter)`);
    const refresh = () => {
      sendBtn.disabled = collectAnswers(items, state.picks, state.free) === null;
      root.querySelectorAll<HTMLElement>(".q-item").forEach((n, i) => n.classList.toggle("current", i === state.qIndex));
    };
    sendBtn.addEventListener("click", () => act.send(item));
    const blocks = items.map((q, i) => {
      const opts = q.options.map((o, j) => {
        const b = el("button", { type: "button", class: `opt${state.picks[i]!.has(o.label) ? " picked" : ""}`, "data-n": j + 1 },
          el("span", { class: "n" }, String(j + 1)), el("span", { class: "label" }, o.label),
          o.description ? el("span", { class: "desc" }, o.description) : null);
        b.addEventListener("click", () => act.pick(item, i, o.label));
        b.addEventListener("focus", () => {
          if (state.qIndex === i) return;
          state.qIndex = i;
          refresh();
        });
        return b;
      });
      const input = el("input", { type: "text", class: "free", placeholder: "직접 적기", value: state.free[i] ?? "" });
      input.addEventListener("input", () => {
        state.free[i] = input.value;
        refresh();
      });
      input.addEventListener("focus", () => {
        state.qIndex = i;
        refresh();
      });
      return el("div", { class: "q-item", "data-i": i },
        q.header ? el("div", { class: "q-head" }, q.header) : null,
        el("p", { class: "q-text" }, q.question, q.multi ? " (여러 개 고를 수 있어요)" : ""),
        el("div", { class: "opts" }, ...opts), input);
    });
    frame(item, "question", t("questionKicker"), ...blocks, el("div", { class: "answers" }, sendBtn));
    refresh();
    // A pick from the sheet itself that moved on to the next question takes
    // the keyboard there.
    shownQ = state.qIndex;
    shownKey = item.key;
    giveBack(spot?.kind === "sheet" && moved ? { kind: "opt", i: state.qIndex, j: 0 } : spot);
  }

  function armAlways(item: Item): void {
    const b = root.querySelector<HTMLButtonElement>("button.always");
    if (!b) return;
    b.textContent = "2 한 번 더";
    b.classList.add("armed");
    setTimeout(() => {
      if (b.isConnected && !state.alwaysStep.armed(item.req!.reqId, Date.now())) {
        b.textContent = `2 ${t("always")}`;
        b.classList.remove("armed");
      }
    }, 2600);
  }

  return {
    status(text, error = false) {
      if (!statusLine) return;
      statusLine.textContent = text;
      statusLine.classList.toggle("error", error);
    },
    request(item) {
      const spot = focusSpot(root);
      request(item);
      if (spot) sheet()?.focus();
    },
    question,
    armAlways,
    focusSheet() {
      sheet()?.focus();
    },
  };
}
