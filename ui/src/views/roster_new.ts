// "+ {newQuest}": a new session in a folder (recent ones, or picked), in a
// chat of the app, the app's terminal panel or an outside terminal window,
// with the agent and account; the choices are remembered in local storage.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { sendPage } from "../page_events";
import type { RosterState } from "./roster_state";
import { DEFAULT_ACCOUNT, folderLabel } from "./roster_text";
import { startChat } from "./chat_start";

const store = {
  get: (k: string, d: string) => {
    try {
      return localStorage.getItem(k) ?? d;
    } catch {
      return d;
    }
  },
  set: (k: string, v: string) => {
    try {
      localStorage.setItem(k, v);
    } catch {
      /* storage off: the choice lasts this page */
    }
  },
};

// As many characters as the list's narrow select shows.
const FOLDER_CHARS = 28;

export interface NewForm {
  // The recent folders arrived or changed: the list follows, the choice stays.
  refill(): void;
}

export function paintNewForm(bridge: Bridge, form: HTMLElement, state: RosterState): NewForm {
  clear(form);
  const picked: string[] = [];
  const folder = el("select", { class: "folder", "aria-label": "폴더" });
  const fill = () => {
    const was = folder.value;
    const recent = [...new Set(state.recent.map((e) => e.cwd).filter(Boolean))].slice(0, 8);
    const all = [...new Set([...picked, ...recent])];
    folder.replaceChildren(...all.map((f) => el("option", { value: f, title: f }, folderLabel(f, FOLDER_CHARS))));
    if (all.length === 0) folder.append(el("option", { value: "", disabled: true }, "최근 폴더를 불러오는 중…"));
    if (was && all.includes(was)) folder.value = was;
    folder.title = folder.value;
  };
  fill();
  folder.addEventListener("change", () => (folder.title = folder.value));
  const pick = el("button", { type: "button" }, "폴더 고르기…");
  pick.addEventListener("click", () => {
    bridge.invoke(C.pick_folder, { title: "세션을 열 폴더" }).then(
      (p) => {
        if (!p) return;
        picked.unshift(p);
        fill();
        folder.value = p;
        folder.title = p;
      },
      (err) => showToast(errorText(err), true),
    );
  });
  const where = el(
    "select",
    { class: "where" },
    el("option", { value: "chat" }, "대화창"),
    el("option", { value: "app" }, "앱 안 터미널"),
    el("option", { value: "wt" }, "바깥 터미널 창"),
  );
  where.value = store.get("velmora.send.where2", "chat");
  const agent = el("select", { class: "agent" }, el("option", { value: "claude" }, "Claude Code"), el("option", { value: "codex" }, "Codex"));
  agent.value = store.get("velmora.send.agent", "claude");
  const labels = [DEFAULT_ACCOUNT, ...state.accounts.map((a) => a.label).filter((l) => l !== DEFAULT_ACCOUNT)];
  const account = el("select", { class: "account" }, ...labels.map((l) => el("option", { value: l }, l)));
  account.value = store.get("velmora.send.account", DEFAULT_ACCOUNT);
  const agentRow = el("label", {}, "에이전트 ", agent);
  const accountRow = el("label", {}, "계정 ", account);
  const sync = () => {
    agentRow.hidden = !state.codexFound || where.value === "wt";
    accountRow.hidden = state.accounts.length < 2 || (agent.value === "codex" && !agentRow.hidden);
  };
  where.addEventListener("change", sync);
  agent.addEventListener("change", sync);
  sync();
  const go = el("button", { type: "button", class: "go" }, "열기");
  go.addEventListener("click", () => {
    const dir = folder.value;
    if (!dir) {
      showToast("폴더를 골라 주세요", true);
      return;
    }
    store.set("velmora.send.where2", where.value);
    store.set("velmora.send.agent", agent.value);
    store.set("velmora.send.account", account.value);
    const ag = agentRow.hidden ? "claude" : agent.value;
    const fail = (err: unknown) => showToast(errorText(err), true);
    if (where.value === "wt") bridge.invoke(C.start_session, { dir }).catch(fail);
    else if (where.value === "app") sendPage("term", { open: { cwd: dir, kind: ag, resume: null, account: account.value } });
    else {
      // One press, one chat: the button waits for the chat it started, whose
      // window then opens.
      go.disabled = true;
      void startChat(bridge, { cwd: dir, account: account.value, resume: null, fork: null, agent: ag }).then((chat) => {
        go.disabled = false;
        if (chat) form.hidden = true;
      });
      return;
    }
    form.hidden = true;
  });
  form.append(el("label", {}, "폴더 ", folder), pick, el("label", {}, "어디서 ", where), agentRow, accountRow, go);
  return { refill: fill };
}
