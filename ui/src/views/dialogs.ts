// The settings, ledger and team dialogs and the topbar's tool buttons. Their
// full views come later; until then each opens with what the back end already
// answers, and tools without a view stay disabled.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { onPage, sendPage } from "../page_events";
import { append, byId, clear, el } from "../dom";
import { particle, t } from "../terms";
import { applyPrefs, currentPrefs } from "../layout";
import { errorText, showToast } from "../toast";
import { loadStoredThemes, problemsLine, themeProblems } from "./themes";

function body(dialog: HTMLDialogElement): HTMLElement {
  let node = dialog.querySelector<HTMLElement>(".body");
  if (!node) {
    node = el("div", { class: "body" });
    dialog.insertBefore(node, dialog.querySelector("form"));
  }
  clear(node);
  return node;
}

function openSettings(bridge: Bridge) {
  const dialog = byId<HTMLDialogElement>("settings");
  const box = body(dialog);
  box.append(el("p", { class: "muted" }, "불러오는 중…"));
  let themeRow = dialog.querySelector<HTMLElement>(".theme-row");
  if (!themeRow) {
    themeRow = el("div", { class: "theme-row" });
    dialog.insertBefore(themeRow, dialog.querySelector("form"));
  }
  const themes = el("button", { type: "button", class: "open-themes" }, "테마 고르기");
  themes.addEventListener("click", () => {
    dialog.close();
    sendPage("themesOpen");
  });
  const row = themeRow;
  row.replaceChildren(el("h3", {}, "테마"), themes);
  void loadStoredThemes(bridge)
    .then((s) => themeProblems(bridge, s.problems))
    .then((problems) => {
      const line = problemsLine(problems);
      if (line && row.isConnected) row.appendChild(line);
    });
  dialog.showModal();
  bridge
    .invoke(C.hook_status)
    .then((h) => {
      clear(box);
      append(
        box,
        el("h3", {}, "연결"),
        el("p", {}, h.installed ? "Claude Code 훅이 설치돼 있어요" : "Claude Code 훅이 아직 없어요"),
        h.error ? el("p", { class: "error" }, h.error) : null,
      );
    })
    .catch((err) => {
      clear(box);
      box.append(el("p", { class: "muted" }, bridge.missing(C.hook_status) ? "설정 화면은 아직 준비 중이에요" : errorText(err)));
    });
}

function openLedger(bridge: Bridge) {
  const dialog = byId<HTMLDialogElement>("ledger");
  const box = body(dialog);
  dialog.showModal();
  bridge
    .invoke(C.get_ledger, { range: "today" })
    .then((l) => {
      box.append(
        el("p", {}, `오늘 ${l.decisions}건 — ${t("approve")} ${l.allowed} · ${t("always")} ${l.always} · ${t("deny")} ${l.denied}`),
        el("p", { class: "muted" }, `기다린 시간 중앙값 ${Math.round(l.waitMedianMs / 1000)}초`),
      );
    })
    .catch((err) => box.append(el("p", { class: "muted" }, bridge.missing(C.get_ledger) ? `${t("ledger")}${particle(t("ledger"), "은", "는")} 아직 비어 있어요` : errorText(err))));
}

function openTeam(bridge: Bridge) {
  const dialog = byId<HTMLDialogElement>("team");
  const box = body(dialog);
  dialog.showModal();
  bridge
    .invoke(C.get_team)
    .then(() => box.append(el("p", {}, "팀 정보를 불러왔어요")))
    .catch(() => box.append(el("p", { class: "muted" }, "여러 PC를 한 팀으로 묶는 화면은 아직 준비 중이에요")));
}

function togglePref(bridge: Bridge, key: "mini" | "alwaysOnTop") {
  const next = !currentPrefs()[key];
  bridge
    .invoke(C.set_prefs, { [key]: next })
    .then((p) => applyPrefs(p, bridge.live))
    .catch((err) => showToast(errorText(err), true));
}

export function initDialogs(bridge: Bridge, prefsReadable: boolean): void {
  const click = (id: string, fn: () => void) => byId(id).addEventListener("click", fn);
  click("btn-settings", () => openSettings(bridge));
  onPage("settings", () => openSettings(bridge));
  click("btn-ledger", () => openLedger(bridge));
  click("btn-team", () => openTeam(bridge));
  onPage("ledger", () => openLedger(bridge));
  click("btn-mini", () => togglePref(bridge, "mini"));
  click("btn-top", () => togglePref(bridge, "alwaysOnTop"));
  for (const id of ["btn-help"]) {
    const b = byId<HTMLButtonElement>(id);
    b.disabled = true;
    b.title = `${b.title} — 준비 중`;
  }
  for (const id of ["btn-mini", "btn-top"]) byId<HTMLButtonElement>(id).disabled = !prefsReadable;
  bridge.listen(E.prefs, () => {
    bridge.invoke(C.get_prefs).then((p) => applyPrefs(p, bridge.live)).catch(() => {});
  });
}
