// The work journal ("일지"): the timeline, the repository board and the
// diary as three tabs of one dialog. A tab loads again when it was loaded
// more than 30 s ago or a lane is asked for, else it only repaints; the
// "work" page event opens it on a tab (and a lane).
import type { Bridge } from "../bridge";
import { byId, el } from "../dom";
import { onPage, type WorkAsk, type WorkTab } from "../page_events";
import { watchState } from "../store";
import "./work.css";
import { boardTab } from "./work_board";
import { diaryTab } from "./work_diary";
import { needsReload } from "./work_rules";
import { timelineTab } from "./work_timeline";
import { button } from "./work_ui";

export interface WorkTabView {
  root: HTMLElement;
  // True once the data arrived and is painted.
  load(ask: WorkAsk): Promise<boolean>;
  repaint(): void;
  stateChanged(): void;
}

const LABELS: Record<WorkTab, string> = { timeline: "타임라인", board: "작업 보드", diary: "원정 일지·레벨" };

export function initWork(bridge: Bridge): void {
  const dialog = el("dialog", { id: "work", class: "modal work", "aria-label": "일지" });
  const views: Record<WorkTab, WorkTabView> = { timeline: timelineTab(bridge), board: boardTab(bridge), diary: diaryTab(bridge) };
  const loadedAt: Record<WorkTab, number | null> = { timeline: null, board: null, diary: null };
  const tabBtns = (Object.keys(LABELS) as WorkTab[]).map((k) => {
    const b = el("button", { type: "button", role: "tab", "data-tab": k }, LABELS[k]);
    b.addEventListener("click", () => open({ tab: k }));
    return b;
  });
  const body = el("div", { class: "work-body" });
  const close = button("✕", () => dialog.close(), "close");
  close.setAttribute("aria-label", "닫기");
  dialog.append(el("div", { class: "work-head" }, el("h2", {}, "일지"), el("div", { class: "tabs", role: "tablist" }, ...tabBtns), close), body);
  document.body.appendChild(dialog);
  let tab: WorkTab = "timeline";

  function open(ask: WorkAsk): void {
    const next: WorkTab = ask && ask.tab in views ? ask.tab : "timeline";
    tab = next;
    for (const b of tabBtns) b.setAttribute("aria-selected", String(b.dataset.tab === tab));
    const view = views[tab];
    body.replaceChildren(view.root);
    dialog.dataset.tab = tab;
    if (!dialog.open) dialog.showModal();
    const laneAsked = tab === "timeline" && typeof ask.lane === "string" && ask.lane !== "";
    if (needsReload(loadedAt[tab], Date.now(), laneAsked)) {
      const asked = tab;
      loadedAt[asked] = Date.now();
      void view.load(ask).then((ok) => {
        if (!ok) loadedAt[asked] = null;
      });
    } else view.repaint();
  }

  onPage("work", (ask) => open(ask ?? { tab: "timeline" }));
  byId("btn-work").addEventListener("click", () => open({ tab: "timeline" }));
  const chip = byId("lv-chip");
  chip.setAttribute("role", "button");
  chip.tabIndex = 0;
  chip.addEventListener("click", () => open({ tab: "diary" }));
  chip.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open({ tab: "diary" });
    }
  });
  watchState(() => {
    if (dialog.open && tab === "board") views.board.stateChanged();
  });
}
