// The past conversations under the live sessions, grouped by day: 15 at
// first ("더 보기" for the rest), a search from six on, and for an open entry
// the ways to continue it, look at it, open its folder or copy its command.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { sendPage } from "../page_events";
import type { RecentEntry } from "../types";
import { pastView, type RosterState } from "./roster_state";
import { copyText, folderName, resumeCommand } from "./roster_text";
import { startChat } from "./chat_start";

function pastActions(bridge: Bridge, state: RosterState, e: RecentEntry): HTMLElement {
  const bar = el("div", { class: "row-actions" });
  const add = (label: string, fn: () => void) => {
    const b = el("button", { type: "button" }, label);
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      fn();
    });
    bar.appendChild(b);
  };
  const fail = (err: unknown) => showToast(errorText(err), true);
  add("대화창에서 이어 하기", () => {
    void startChat(bridge, { cwd: e.cwd, account: e.account, resume: e.id, fork: null, agent: e.agent }, e.title || e.folder);
  });
  add("앱 안 터미널에서", () =>
    sendPage("term", { open: { cwd: e.cwd, kind: e.agent === "codex" ? "codex" : "claude", resume: e.id, account: e.account } }),
  );
  if (e.agent !== "codex") add("Claude 앱에서", () => void bridge.invoke(C.open_url, { url: `claude://resume?session=${encodeURIComponent(e.id)}` }).catch(fail));
  add("보기", () =>
    sendPage("convo", { id: e.id, agent: e.agent, name: e.title || e.folder, cwd: e.cwd, account: e.account, status: "leaving", updated: e.last, pending: [] }),
  );
  add("폴더 열기", () => void bridge.invoke(C.open_folder, { path: e.cwd }).catch(fail));
  add("명령 복사", () => void copyText(resumeCommand(e.agent, e.id, e.account, state.dirOf(e.account))));
  return bar;
}

export function createPast(bridge: Bridge, box: HTMLElement, state: RosterState) {
  return function paintPast(): void {
    clear(box);
    if (state.recentMissing) return;
    const v = pastView(state.recent, state.query, state.showAll, Date.now());
    if (v.total === 0) return;
    box.appendChild(el("h3", {}, `지난 대화 ${v.total}`));
    if (v.total >= 6) {
      const search = el("input", { type: "search", class: "past-search", placeholder: "제목·폴더로 찾기", value: state.query });
      search.addEventListener("input", () => {
        state.query = search.value;
        paintPast();
        const again = box.querySelector<HTMLInputElement>(".past-search");
        again?.focus();
        again?.setSelectionRange(state.query.length, state.query.length);
      });
      box.appendChild(search);
    }
    for (const g of v.groups) {
      const ul = el("ul", { class: "past-list" });
      for (const e of g.entries) {
        const li = el(
          "li",
          { class: `past-entry${state.openPast === e.id ? " open" : ""}`, "data-id": e.id, tabindex: 0 },
          el("span", { class: "agent" }, e.agent === "codex" ? "🏹" : "🧙"),
          el("span", { class: "name" }, e.title || e.folder || folderName(e.cwd)),
          el("span", { class: "where", title: e.cwd }, e.folder || folderName(e.cwd)),
        );
        if (state.openPast === e.id) li.appendChild(pastActions(bridge, state, e));
        li.addEventListener("click", () => {
          state.openPast = state.openPast === e.id ? null : e.id;
          paintPast();
        });
        ul.appendChild(li);
      }
      box.append(el("h4", { class: "day" }, g.day), ul);
    }
    if (v.hidden > 0) {
      const more = el("button", { type: "button", class: "more" }, `더 보기 (${v.hidden})`);
      more.addEventListener("click", () => {
        state.showAll = true;
        paintPast();
      });
      box.appendChild(more);
    }
  };
}
