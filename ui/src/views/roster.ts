// The side list of sessions: live sessions with their state and tool, a filter
// by account and PC, each row's actions, "+ {newQuest}" to start one, and the
// past conversations grouped by day. This module builds the list and wires
// it; its state, rows, past conversations and new-session form live in the
// roster_* modules.
import { C } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { t } from "../terms";
import { sessions, watchState } from "../store";
import { RosterState } from "./roster_state";
import { createRows } from "./roster_rows";
import { createPast } from "./roster_past";
import { paintNewForm, type NewForm } from "./roster_new";

export { dayGroup, pastView, type DayGroup, type PastView } from "./roster_state";
export { copyText, DEFAULT_ACCOUNT, folderLabel, folderName, resumeCommand, shellQuote, statusLabel } from "./roster_text";

export function initRoster(bridge: Bridge): void {
  const box = byId("roster");
  const head = el("div", { class: "roster-head" });
  const filterRow = el("div", { class: "filter" });
  const listNode = el("ul", { class: "sessions" });
  const newBtn = el("button", { type: "button", class: "new-quest" }, `+ ${t("newQuest")}`);
  const newForm = el("div", { class: "new-form", hidden: true });
  const pastBox = el("section", { class: "past" });
  clear(box);
  box.append(el("h2", {}, "세션 목록"), head, filterRow, listNode, newBtn, newForm, pastBox);

  const state = new RosterState();
  const paint = createRows(bridge, { head, filterRow, listNode }, state, () => paint(sessions()));
  const paintPast = createPast(bridge, pastBox, state);

  bridge
    .invoke(C.hook_status)
    .then((h) => (state.accounts = (h?.accounts ?? []).map((a) => ({ label: a.label, dir: a.dir }))), () => {});
  bridge.invoke(C.cli_status).then((c) => (state.codexFound = !!c?.codex), () => {});

  let form: NewForm | null = null;
  const loadRecent = () =>
    bridge.invoke(C.recent_sessions).then(
      (list) => {
        state.recent = Array.isArray(list) ? list : [];
        paintPast();
        if (!newForm.hidden) form?.refill();
      },
      (err) => {
        state.recentMissing = isNotFound(err);
        paintPast();
      },
    );
  let loadedOnce = false;
  const firstLoad = setTimeout(() => {
    loadedOnce = true;
    void loadRecent();
    setInterval(loadRecent, 60_000);
  }, 1500);

  newBtn.addEventListener("click", () => {
    newForm.hidden = !newForm.hidden;
    if (newForm.hidden) return;
    form = paintNewForm(bridge, newForm, state);
    // Opened before the first list came: it comes now, and fills the form.
    if (!loadedOnce) {
      loadedOnce = true;
      clearTimeout(firstLoad);
      void loadRecent();
      setInterval(loadRecent, 60_000);
    }
  });

  watchState(paint);
}
