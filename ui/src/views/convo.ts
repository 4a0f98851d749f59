// The conversation window of one session: its messages (polled with the last
// known size, repainted only when they changed and never under a selection),
// the flow graph, the changes view, and an input line that reaches the session the way it runs:
// a chat, an in-app terminal, a console terminal or another PC of the room.
// This module builds the window and wires it; the state, the messages, the
// controls, the attachments and the sending live in the convo_* modules.
import { C, E } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { sessions, watchState } from "../store";
import { onPage, sendPage, type SessionAsk } from "../page_events";
import type { Transcript } from "../types";
import { renderGraph } from "./graph";
import { mountChanges } from "./changes";
import { ConvoState, emptyText, inputRoute, workingText, type ConvoTab } from "./convo_state";
import { createMessages, loadRenderer } from "./convo_messages";
import { paintControls } from "./convo_controls";
import { createAttachments } from "./convo_attach";
import { sendMessage } from "./convo_send";

export { emptyText, inputRoute, unconfirmed, workingText, type Echo, type InputRoute } from "./convo_state";

// How long a sent message counts as the agent's work before the agent shows
// it took it up.
const TURN_PICKUP_MS = 10_000;

const isFeed = (f: unknown): f is Transcript => !!f && Array.isArray((f as Transcript).messages);

export function initConvo(bridge: Bridge): void {
  const dialog = el("dialog", { id: "convo", class: "modal convo" });
  document.body.appendChild(dialog);
  const state = new ConvoState();
  let timer: ReturnType<typeof setInterval> | undefined;
  let stopChanges: (() => void) | null = null;

  const title = el("h2", { class: "convo-title" });
  const tabs = el("div", { class: "tabs" });
  const body = el("div", { class: "convo-body", "data-paints": 0 });
  const controls = el("div", { class: "chat-controls" });
  const chips = el("div", { class: "attachments" });
  const input = el("textarea", { class: "convo-input", rows: 2, placeholder: "Enter 로 보내기 · Shift+Enter 줄바꿈" });
  const sendBtn = el("button", { type: "button", class: "send" }, "보내기");
  const attachBtn = el("button", { type: "button", class: "attach", title: "파일 붙이기", "aria-label": "파일 붙이기" }, "📎");
  // The browser's own picker, for a page without the app's file chooser.
  const browserPicker = el("input", { type: "file", multiple: true, hidden: true });
  const inputRow = el("div", { class: "input-row" }, attachBtn, browserPicker, input, sendBtn);
  const offer = el("div", { class: "continue-offer" });
  const closeBtn = el("button", { type: "button", class: "close" }, "✕");
  dialog.append(el("div", { class: "convo-head" }, title, tabs, closeBtn), body, controls, chips, inputRow, offer);
  const parts = { controls, offer, inputRow, chips };

  const messages = createMessages(body, (url) => {
    bridge.invoke(C.open_url, { url }).catch((err) => showToast(errorText(err), true));
  });
  const attachments = createAttachments(bridge, chips, state);

  closeBtn.addEventListener("click", () => dialog.close());
  // The close event comes a task after the dialog shut: by then another
  // conversation may have opened in it, and that one stays.
  dialog.addEventListener("close", () => {
    if (!dialog.open) stop();
  });

  function leaveChanges(): void {
    stopChanges?.();
    stopChanges = null;
  }

  function stop(): void {
    leaveChanges();
    if (timer) clearInterval(timer);
    timer = undefined;
    const left = state.leave();
    if (left?.remote) bridge.invoke(C.team_watch, { member: left.remote, session: left.id, on: false }).catch(() => {});
    messages.drop();
  }

  function note(cls: string, text: string): void {
    clear(body);
    body.appendChild(el("p", { class: cls }, text));
  }

  // The working sign: a chat while it is busy, any other session of this PC
  // while it is at work, and every session from the moment a message is sent
  // until the agent shows it took it up.
  let pickup: ReturnType<typeof setTimeout> | undefined;
  function showWorking(): void {
    const s = state.current;
    if (!s) return;
    if (state.turnSent && Date.now() - state.turnSent > TURN_PICKUP_MS) state.turnSent = 0;
    const fresh = sessions().find((x) => x.id === s.id);
    const route = inputRoute(s);
    const busy = route === "chat" ? state.chatBusy : route !== "remote" && (fresh?.status === "questing" || fresh?.status === "entering");
    // Taken up: the agent works on it, or the record already holds it.
    if (busy || (state.turnSent && route !== "chat" && messages.echoes() === 0)) state.turnSent = 0;
    messages.working(busy || state.turnSent ? workingText(route === "chat" ? state.chatActivity : null) : null);
    clearTimeout(pickup);
    if (state.turnSent) pickup = setTimeout(showWorking, TURN_PICKUP_MS + 50);
  }

  async function poll(): Promise<void> {
    const s = state.current;
    if (!s || state.tab !== "messages") return;
    const wanted = state.load();
    try {
      const t = await bridge.invoke(C.get_transcript, { sessionId: s.id, knownSize: state.knownSize });
      if (!wanted() || t.unchanged) return;
      state.knownSize = t.size;
      messages.paint(t);
      showWorking();
    } catch (err) {
      if (wanted() && messages.painted() === 0) messages.note("empty-convo", emptyText(s, errorText(err)));
    }
  }

  function showGraph(s: SessionAsk): void {
    const wanted = state.load();
    note("muted", "불러오는 중…");
    const still = () => wanted() && state.tab === "graph";
    bridge.invoke(C.get_graph, { sessionId: s.id }).then(
      (g) => {
        if (!still()) return;
        clear(body);
        body.appendChild(renderGraph(g));
      },
      (err) => {
        if (still()) note("error", errorText(err));
      },
    );
  }

  function paintTabs(s: SessionAsk): void {
    clear(tabs);
    const tab = (label: string, which: ConvoTab, enter: () => void) => {
      const b = el("button", { type: "button", class: state.tab === which ? "on" : "" }, label);
      b.addEventListener("click", () => {
        leaveChanges();
        state.tab = which;
        paintTabs(s);
        enter();
      });
      tabs.appendChild(b);
    };
    tab("말풍선", "messages", () => {
      messages.restart();
      state.knownSize = null;
      messages.mount();
      messages.note("muted", "불러오는 중…");
      void poll();
    });
    tab("흐름 그래프", "graph", () => showGraph(s));
    tab("변경 보기", "changes", () => (stopChanges = mountChanges(bridge, body, s)));
  }

  function send(): void {
    const s = state.current;
    if (!s) return;
    const text = input.value.trim();
    const call = sendMessage(bridge, s, text, state.attachments);
    if (!call) return;
    const keep = input.value;
    input.value = "";
    const kept = state.attachments;
    state.attachments = [];
    attachments.paint();
    // The user's own words show at once; the record confirms them later.
    const echo = state.tab === "messages" ? messages.echo(text, kept.length) : null;
    state.turnSent = Date.now();
    showWorking();
    call.then(
      () => {
        if (echo) messages.sent(echo);
        setTimeout(() => void poll(), 300);
      },
      (err) => {
        // Give the words back only to the conversation they were meant for.
        if (state.current === s) {
          if (echo) messages.unecho(echo);
          state.turnSent = 0;
          showWorking();
          input.value = keep;
          state.attachments = kept;
          attachments.paint();
        }
        showToast(errorText(err), true);
      },
    );
  }

  let composing = false;
  const compose = (on: boolean) => {
    composing = on;
    messages.setComposing(on);
  };
  input.addEventListener("compositionstart", () => compose(true));
  input.addEventListener("compositionend", () => compose(false));
  input.addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter" || ev.shiftKey) return;
    // An input method's Enter confirms the word; it never sends.
    if (ev.isComposing || composing || ev.keyCode === 229) return;
    ev.preventDefault();
    send();
  });
  sendBtn.addEventListener("click", send);
  attachBtn.addEventListener("click", () => {
    void attachments.pick().then((picked) => {
      if (!picked) browserPicker.click();
    });
  });
  browserPicker.addEventListener("change", () => {
    const files = Array.from(browserPicker.files ?? []);
    browserPicker.value = "";
    if (files.length > 0) void attachments.add(files);
  });
  input.addEventListener("paste", (ev) => {
    const files = Array.from(ev.clipboardData?.files ?? []);
    if (files.length === 0) return;
    ev.preventDefault();
    void attachments.add(files);
  });
  dialog.addEventListener("dragover", (ev) => ev.preventDefault());
  dialog.addEventListener("drop", (ev) => {
    const files = Array.from(ev.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    ev.preventDefault();
    void attachments.add(files);
  });

  function followRemote(s: SessionAsk & { remote: string }): void {
    bridge.invoke(C.team_watch, { member: s.remote, session: s.id, on: true }).catch((err) => {
      if (!isNotFound(err)) showToast(errorText(err), true);
    });
    bridge.invoke(C.team_feed, { member: s.remote, session: s.id }).then(
      (f) => {
        if (isFeed(f)) messages.paint(f);
        showWorking();
      },
      (err) => messages.note("empty-convo", errorText(err)),
    );
  }

  function open(s: SessionAsk): void {
    if (state.current) stop();
    state.open(s);
    void loadRenderer().catch(() => {});
    messages.reset();
    messages.mount();
    title.textContent = s.name || s.cwd;
    title.title = s.cwd;
    messages.note("muted", "불러오는 중…");
    paintTabs(s);
    paintControls(bridge, parts, state, s, () => dialog.close());
    attachments.paint();
    if (!dialog.open) dialog.showModal();
    input.focus();
    if (s.remote) {
      followRemote({ ...s, remote: s.remote });
      return;
    }
    void poll();
    timer = setInterval(() => void poll(), 2500);
    if (inputRoute(s) === "chat") {
      bridge.invoke(C.chat_list).then((list) => {
        if (state.current !== s) return;
        state.readChats(list);
        showWorking();
      }, () => {});
    }
    showWorking();
  }

  onPage("convo", (s) => {
    if (!s?.id) return;
    sendPage("seen", s.id);
    open(s);
  });
  bridge.listen(E.remoteFeed, (feed) => {
    const f = feed as (Transcript & { session?: string }) | null;
    const s = state.current;
    if (s?.remote && isFeed(f) && (!f.session || f.session === s.id)) {
      messages.paint(f);
      showWorking();
    }
  });
  bridge.listen(E.chatChanged, (changed) => {
    if (state.current && changed?.sid === state.current.id) void poll();
  });
  bridge.listen(E.chatList, (list) => {
    if (!Array.isArray(list)) return;
    state.readChats(list);
    showWorking();
  });
  // A session that changes how it runs (a chat ends, a terminal opens) gets
  // the matching input line.
  watchState((list) => {
    const s = state.current;
    if (!s || !dialog.open) return;
    showWorking();
    const fresh = list.find((x) => x.id === s.id);
    if (fresh && inputRoute(fresh) !== inputRoute(s)) {
      state.current = { ...fresh, remote: s.remote ?? fresh.remote ?? null };
      paintControls(bridge, parts, state, state.current, () => dialog.close());
    }
  });
}
