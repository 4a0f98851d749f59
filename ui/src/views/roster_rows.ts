// The live sessions of the list: the head line of what waits where, the
// filter buttons, and one row per session (awaiting first, then the newest),
// with its actions when it is open. Rows are kept by session and rebuilt only
// when what they show changed; the list is touched only when its order or a
// row changed.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el, keepOrder } from "../dom";
import { t } from "../terms";
import { errorText, showToast } from "../toast";
import { sendPage } from "../page_events";
import { heldRequests, openQuestions, terminalWaits } from "../waiting";
import type { Session } from "../types";
import { filterLabel, type RosterState } from "./roster_state";
import { copyText, folderName, resumeCommand, statusLabel } from "./roster_text";

export interface RowParts {
  head: HTMLElement;
  filterRow: HTMLElement;
  listNode: HTMLElement;
}

function actions(bridge: Bridge, state: RosterState, s: Session): HTMLElement {
  const bar = el("div", { class: "row-actions" });
  const add = (label: string, fn: () => void, disabled = false) => {
    const b = el("button", { type: "button" }, label);
    b.disabled = disabled;
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      fn();
    });
    bar.appendChild(b);
  };
  add("대화 보기", () => sendPage("convo", s));
  add("터미널", () => sendPage("term", { id: s.term! }), s.term === null || s.term === undefined);
  add("변경 보기", () => sendPage("review", s));
  add("창으로 가기", () => sendPage("goto", s));
  add("멈추기", () => {
    const call = s.chat !== null && s.chat !== undefined ? bridge.invoke(C.chat_interrupt, { sessionId: s.id }) : bridge.invoke(C.session_interrupt, { sessionId: s.id });
    call.catch((err) => showToast(errorText(err), true));
  });
  add("이어 하는 명령 복사", () => void copyText(resumeCommand(s.agent, s.id, s.account, state.dirOf(s.account))));
  return bar;
}

// `repaint` paints the list again after a click changed what it shows.
export function createRows(bridge: Bridge, parts: RowParts, state: RosterState, repaint: () => void) {
  const rows = new Map<string, { sig: string; node: HTMLElement }>();
  let filterSig: string | null = null;

  function buildRow(s: Session): HTMLElement {
    const item = el(
      "li",
      { class: `session st-${s.status}${s.unseen ? " unseen" : ""}${state.openRow === s.id ? " open" : ""}`, "data-sid": s.id, tabindex: 0 },
      el("span", { class: "agent" }, s.agent === "codex" ? "🏹" : "🧙"),
      el("span", { class: "name" }, s.name || folderName(s.cwd)),
      el("span", { class: "status" }, statusLabel(s.status)),
      el("span", { class: "where", title: s.cwd }, folderName(s.cwd), s.tool ? ` · ${s.tool}` : ""),
    );
    if (state.openRow === s.id) item.appendChild(actions(bridge, state, s));
    const toggle = () => {
      state.openRow = state.openRow === s.id ? null : s.id;
      if (s.unseen) sendPage("seen", s.id);
      repaint();
    };
    item.addEventListener("click", toggle);
    item.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && ev.target === item) toggle();
    });
    return item;
  }

  function row(s: Session): HTMLElement {
    const sig = [s.status, s.unseen, s.name, s.cwd, s.tool, s.term, s.chat, s.account, state.openRow === s.id, t("approve")].join("\u0001");
    const kept = rows.get(s.id);
    if (kept && kept.sig === sig) return kept.node;
    const node = buildRow(s);
    rows.set(s.id, { sig, node });
    return node;
  }

  return function paint(list: Session[]): void {
    const { head, filterRow, listNode } = parts;
    const here = heldRequests(list).length + openQuestions(list).length;
    const terminal = terminalWaits(list).length;
    // One count a line, each whole: the list is too narrow for both on one.
    const counts = [`앱에서 바로 답할 것 ${here}`, `터미널에서만 답할 세션 ${terminal}`];
    if (head.textContent !== counts.join(" · ")) {
      head.replaceChildren(el("span", {}, counts[0]), el("span", { class: "sep" }, " · "), el("span", {}, counts[1]));
    }
    const fs = state.filters(list);
    if (!fs.includes(state.filter)) state.filter = "전체";
    // Rebuilt only when the filters or the chosen one changed.
    const sig = [state.filter, ...fs].join("\u0001");
    if (sig !== filterSig) {
      filterSig = sig;
      clear(filterRow);
      filterRow.hidden = fs.length === 0;
      for (const f of fs) {
        const b = el("button", { type: "button", class: f === state.filter ? "on" : "" }, filterLabel(f));
        b.addEventListener("click", () => {
          state.filter = f;
          repaint();
        });
        filterRow.appendChild(b);
      }
    }
    const sorted = list
      .filter((s) => state.matches(s))
      .sort((a, b) => Number(b.status === "awaiting") - Number(a.status === "awaiting") || b.updated - a.updated);
    const live = new Set(list.map((s) => s.id));
    for (const id of rows.keys()) if (!live.has(id)) rows.delete(id);
    const nodes = sorted.map(row);
    const same = nodes.length === listNode.children.length && nodes.every((n, i) => listNode.children[i] === n);
    if (!same) keepOrder(listNode, nodes.length ? nodes : [el("li", { class: "none" }, "아직 세션이 없어요")]);
  };
}
