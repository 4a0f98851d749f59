// The conversation window of one session: its messages (polled with the last
// known size, repainted only when they changed and never under a selection),
// the flow graph, the changes view, and an input line that reaches the session the way it runs:
// a chat, an in-app terminal, a console terminal or another PC of the room.
import { C, E } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { watchState } from "../store";
import {
  FILE_LIMIT, REMOTE_IMAGE_LIMIT, attachmentText, imageForAgent, imageForRemote, type Encoded,
} from "../images";
import type { Session, Transcript, TranscriptMessage } from "../types";
import { renderGraph, type GraphView } from "./graph";
import { mountChanges } from "./changes";

type Renderer = typeof import("../render/message");
let renderer: Promise<Renderer> | null = null;
const loadRenderer = () => (renderer ??= import("../render/message"));

export type InputRoute = "chat" | "terminal" | "console" | "remote" | "none";

export function inputRoute(s: Session): InputRoute {
  if (s.remote) return "remote";
  if (s.chat !== null && s.chat !== undefined) return "chat";
  if (s.term !== null && s.term !== undefined) return "terminal";
  if (s.canType) return "console";
  return "none";
}

export function emptyText(s: Session, error: string): string {
  if (s.agent !== "claude" && s.agent !== "codex") return "이 에이전트의 대화 보기는 아직 준비 중이에요 — 결재·상태·비용은 그대로 보여요.";
  if (inputRoute(s) === "chat") return "아래에 첫 말을 적어 보내면 여기에 대화가 쌓여요.";
  return error;
}

interface Attachment {
  kind: "image" | "file";
  name: string;
  image?: Encoded;
  path?: string;
}

async function fileB64(file: Blob): Promise<string> {
  const buf = new Uint8Array(await file.arrayBuffer());
  let bin = "";
  for (let i = 0; i < buf.length; i += 0x8000) bin += String.fromCharCode(...buf.subarray(i, i + 0x8000));
  return btoa(bin);
}

export function initConvo(bridge: Bridge): void {
  const dialog = el("dialog", { id: "convo", class: "modal convo" });
  document.body.appendChild(dialog);
  let current: Session | null = null;
  let knownSize: number | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let seq = 0;
  // Counts the conversations opened and left, for work that outlives a visit.
  let visits = 0;
  let pending: Transcript | null = null;
  let composing = false;
  let pointerDown = false;
  let paints = 0;
  let attachments: Attachment[] = [];
  let view: "messages" | "graph" | "changes" = "messages";
  let stopChanges: (() => void) | null = null;
  let chatBusy = false;
  let closeArmed = 0;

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
  closeBtn.addEventListener("click", () => dialog.close());
  // The close event comes a task after the dialog shut: by then another
  // conversation may have opened in it, and that one stays.
  dialog.addEventListener("close", () => {
    if (!dialog.open) stop();
  });

  function selecting(): boolean {
    const sel = document.getSelection();
    return !!sel && !sel.isCollapsed && sel.rangeCount > 0 && body.contains(sel.getRangeAt(0).commonAncestorContainer);
  }

  function stop(): void {
    leaveChanges();
    if (timer) clearInterval(timer);
    timer = undefined;
    if (current?.remote) bridge.invoke(C.team_watch, { member: current.remote, session: current.id, on: false }).catch(() => {});
    current = null;
    pending = null;
    seq++;
    visits++;
  }

  function paintMessages(t: Transcript): void {
    if (selecting() || pointerDown || composing) {
      pending = t;
      return;
    }
    pending = null;
    paints++;
    body.dataset.paints = String(paints);
    const atBottom = body.scrollHeight - body.scrollTop - body.clientHeight < 40;
    clear(body);
    if (t.truncated) body.appendChild(el("p", { class: "muted" }, "앞부분은 줄였어요"));
    const list = el("div", { class: "messages" });
    body.appendChild(list);
    void loadRenderer().then((r) => {
      for (const m of t.messages) list.appendChild(message(r, m));
      if (atBottom || paints === 1) body.scrollTop = body.scrollHeight;
    });
  }

  function message(r: Renderer, m: TranscriptMessage): HTMLElement {
    const who = m.role === "user" ? "user" : "assistant";
    const node = el("div", { class: `msg ${who} kind-${m.kind}${m.error ? " error" : ""}` });
    if (m.kind === "tool" || m.tool) {
      node.append(el("div", { class: "tool-name" }, m.tool ?? "도구"), el("pre", { class: "tool-text" }, m.text));
      return node;
    }
    const content = el("div", { class: "md" });
    node.appendChild(content);
    void r.renderMessageInto(content, m.text, (url) => {
      bridge.invoke(C.open_url, { url }).catch((err) => showToast(errorText(err), true));
    });
    return node;
  }

  async function poll(): Promise<void> {
    const s = current;
    if (!s || view !== "messages") return;
    const mine = ++seq;
    try {
      const t = await bridge.invoke<Transcript>(C.get_transcript, { sessionId: s.id, knownSize });
      if (mine !== seq || current !== s) return;
      if (t.unchanged) return;
      knownSize = t.size;
      paintMessages(t);
    } catch (err) {
      if (mine !== seq || current !== s) return;
      if (paints === 0) {
        clear(body);
        body.appendChild(el("p", { class: "empty-convo" }, emptyText(s, errorText(err))));
      }
    }
  }

  function showGraph(s: Session): void {
    const mine = ++seq;
    clear(body);
    body.appendChild(el("p", { class: "muted" }, "불러오는 중…"));
    bridge.invoke<GraphView>(C.get_graph, { sessionId: s.id }).then(
      (g) => {
        if (mine !== seq || current !== s || view !== "graph") return;
        clear(body);
        body.appendChild(renderGraph(g));
      },
      (err) => {
        if (mine !== seq || current !== s || view !== "graph") return;
        clear(body);
        body.appendChild(el("p", { class: "error" }, errorText(err)));
      },
    );
  }

  function leaveChanges(): void {
    stopChanges?.();
    stopChanges = null;
  }

  function paintTabs(s: Session): void {
    clear(tabs);
    const tab = (label: string, on: boolean, fn: () => void) => {
      const b = el("button", { type: "button", class: on ? "on" : "" }, label);
      b.addEventListener("click", fn);
      tabs.appendChild(b);
    };
    tab("말풍선", view === "messages", () => {
      leaveChanges();
      view = "messages";
      paintTabs(s);
      paints = 0;
      knownSize = null;
      clear(body);
      void poll();
    });
    tab("흐름 그래프", view === "graph", () => {
      leaveChanges();
      view = "graph";
      paintTabs(s);
      showGraph(s);
    });
    tab("변경 보기", view === "changes", () => {
      leaveChanges();
      view = "changes";
      paintTabs(s);
      stopChanges = mountChanges(bridge, body, s);
    });
  }

  function paintControls(s: Session): void {
    clear(controls);
    clear(offer);
    const route = inputRoute(s);
    inputRow.hidden = route === "none";
    chips.hidden = route === "none";
    if (route === "chat") {
      const halt = el("button", { type: "button" }, "멈추기");
      halt.addEventListener("click", () => void bridge.invoke(C.chat_interrupt, { sessionId: s.id }).catch((e) => showToast(errorText(e), true)));
      const end = el("button", { type: "button", class: "danger" }, "대화 끝내기");
      end.addEventListener("click", () => {
        if (chatBusy && Date.now() - closeArmed > 4000) {
          closeArmed = Date.now();
          end.textContent = "한 번 더 = 대화 끝내기";
          return;
        }
        bridge.invoke(C.chat_close, { sessionId: s.id }).then(() => dialog.close(), (e) => showToast(errorText(e), true));
      });
      controls.append(halt, end);
    } else if (route === "terminal" || route === "console") {
      const halt = el("button", { type: "button" }, "멈추기(Esc)");
      halt.addEventListener("click", () => void bridge.invoke(C.session_interrupt, { sessionId: s.id }).catch((e) => showToast(errorText(e), true)));
      controls.append(halt);
    } else if (route === "none") {
      const fork = el("button", { type: "button" }, "벨모라 대화창으로 가져와 이어 하기");
      fork.addEventListener("click", () => {
        bridge.invoke(C.chat_open, { cwd: s.cwd, account: s.account ?? null, resume: s.id, fork: true, agent: s.agent }).catch((e) => showToast(errorText(e), true));
      });
      offer.appendChild(fork);
      if (s.agent === "claude") {
        const desk = el("button", { type: "button" }, "Claude 앱에서 이어 하기");
        desk.addEventListener("click", () => void bridge.invoke(C.open_url, { url: `claude://resume?session=${encodeURIComponent(s.id)}` }).catch((e) => showToast(errorText(e), true)));
        offer.appendChild(desk);
      }
    }
  }

  function paintChips(): void {
    clear(chips);
    attachments.forEach((a, i) => {
      const x = el("button", { type: "button", class: "drop", title: "빼기" }, "✕");
      x.addEventListener("click", () => {
        attachments.splice(i, 1);
        paintChips();
      });
      const label = a.image ? `${a.name} · ${a.image.w}×${a.image.h}` : a.name;
      chips.appendChild(el("span", { class: `chip ${a.kind}`, "data-w": a.image?.w ?? null, "data-h": a.image?.h ?? null, "data-type": a.image?.mediaType ?? null }, label, x));
    });
  }

  async function addFiles(files: File[]): Promise<void> {
    const s = current;
    if (!s) return;
    const visit = visits;
    const route = inputRoute(s);
    for (const f of files) {
      try {
        if (f.type.startsWith("image/")) {
          if (route === "remote" && attachments.filter((a) => a.kind === "image").length >= REMOTE_IMAGE_LIMIT) {
            showToast("다른 PC 로는 이미지를 2장까지 보낼 수 있어요", true);
            continue;
          }
          const image = route === "remote" ? await imageForRemote(f) : await imageForAgent(f);
          // Scaling takes a while: what was pasted into a conversation left meanwhile is dropped.
          if (visits !== visit) return;
          attachments.push({ kind: "image", name: f.name || "붙여 넣은 이미지", image });
        } else {
          if (route === "remote") {
            showToast("다른 PC 로는 파일을 보낼 수 없어요", true);
            continue;
          }
          if (f.size > FILE_LIMIT) {
            showToast(`${f.name} 은(는) 50MB 보다 커서 붙이지 못했어요`, true);
            continue;
          }
          // The session id (a text) finds the chat's own attachment folder.
          const path = await bridge.invoke<string>(C.attach_save, { name: f.name, data: await fileB64(f), session: route === "chat" ? s.id : null });
          if (visits !== visit) return;
          attachments.push({ kind: "file", name: f.name, path });
        }
      } catch (err) {
        showToast(errorText(err), true);
      }
    }
    paintChips();
  }

  // The chooser answers local paths, attached as they are; null means there is
  // no chooser to show (a page in a browser), where the browser's picker reads
  // the files instead.
  async function pickFiles(): Promise<void> {
    const s = current;
    if (!s) return;
    if (inputRoute(s) === "remote") {
      showToast("다른 PC 로는 파일을 보낼 수 없어요", true);
      return;
    }
    const visit = visits;
    let paths: string[] | null;
    try {
      paths = await bridge.invoke<string[] | null>(C.pick_files);
    } catch (err) {
      showToast(errorText(err), true);
      return;
    }
    if (visits !== visit) return;
    if (paths === null) {
      browserPicker.click();
      return;
    }
    for (const path of paths) attachments.push({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1) || path, path });
    paintChips();
  }

  function send(): void {
    const s = current;
    if (!s) return;
    const text = input.value.trim();
    const images = attachments.filter((a) => a.image).map((a) => ({ data: a.image!.data, mediaType: a.image!.mediaType }));
    const paths = attachments.filter((a) => a.path).map((a) => a.path!);
    if (!text && images.length === 0 && paths.length === 0) return;
    const route = inputRoute(s);
    let call: Promise<unknown>;
    if (route === "chat") call = bridge.invoke(C.chat_send, { sessionId: s.id, text, images, files: paths });
    else if (route === "remote") call = bridge.invoke(C.team_send, { member: s.remote, session: s.id, text, images });
    else if (route === "terminal") call = bridge.invoke(C.session_send, { sessionId: s.id, text: attachmentText(text, paths) });
    else if (route === "console") call = bridge.invoke(C.session_type, { sessionId: s.id, text: attachmentText(text, paths), key: null });
    else return;
    const keep = input.value;
    input.value = "";
    const kept = attachments;
    attachments = [];
    paintChips();
    call.then(
      () => setTimeout(() => void poll(), 300),
      (err) => {
        // Give the words back only to the conversation they were meant for.
        if (current === s) {
          input.value = keep;
          attachments = kept;
          paintChips();
        }
        showToast(errorText(err), true);
      },
    );
  }

  input.addEventListener("compositionstart", () => (composing = true));
  input.addEventListener("compositionend", () => {
    composing = false;
    if (pending) paintMessages(pending);
  });
  input.addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter" || ev.shiftKey) return;
    // An input method's Enter confirms the word; it never sends.
    if (ev.isComposing || composing || ev.keyCode === 229) return;
    ev.preventDefault();
    send();
  });
  sendBtn.addEventListener("click", send);
  attachBtn.addEventListener("click", () => void pickFiles());
  browserPicker.addEventListener("change", () => {
    const files = Array.from(browserPicker.files ?? []);
    browserPicker.value = "";
    if (files.length > 0) void addFiles(files);
  });
  input.addEventListener("paste", (ev) => {
    const files = Array.from(ev.clipboardData?.files ?? []);
    if (files.length === 0) return;
    ev.preventDefault();
    void addFiles(files);
  });
  dialog.addEventListener("dragover", (ev) => ev.preventDefault());
  dialog.addEventListener("drop", (ev) => {
    const files = Array.from(ev.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    ev.preventDefault();
    void addFiles(files);
  });
  body.addEventListener("pointerdown", () => (pointerDown = true));
  window.addEventListener("pointerup", () => {
    pointerDown = false;
    setTimeout(() => {
      if (pending && !selecting()) paintMessages(pending);
    }, 0);
  });
  document.addEventListener("selectionchange", () => {
    if (pending && !selecting() && !pointerDown) paintMessages(pending);
  });

  function open(s: Session): void {
    if (current) stop();
    current = s;
    knownSize = null;
    paints = 0;
    body.dataset.paints = "0";
    attachments = [];
    view = "messages";
    title.textContent = s.name || s.cwd;
    title.title = s.cwd;
    clear(body);
    body.appendChild(el("p", { class: "muted" }, "불러오는 중…"));
    paintTabs(s);
    paintControls(s);
    paintChips();
    if (!dialog.open) dialog.showModal();
    input.focus();
    if (s.remote) {
      bridge.invoke(C.team_watch, { member: s.remote, session: s.id, on: true }).catch((err) => {
        if (!isNotFound(C.team_watch, err)) showToast(errorText(err), true);
      });
      bridge.invoke<Transcript>(C.team_feed, { member: s.remote, session: s.id }).then(
        (f) => f && Array.isArray(f.messages) && paintMessages(f),
        (err) => {
          clear(body);
          body.appendChild(el("p", { class: "empty-convo" }, errorText(err)));
        },
      );
      return;
    }
    void poll();
    timer = setInterval(() => void poll(), 2500);
  }

  window.addEventListener("rozid:convo", (ev) => {
    const s = (ev as CustomEvent).detail as Session | null;
    if (!s?.id) return;
    window.dispatchEvent(new CustomEvent("rozid:seen", { detail: s.id }));
    open(s);
  });
  bridge.listen(E.remoteFeed, (feed) => {
    const f = feed as (Transcript & { session?: string }) | null;
    if (current?.remote && f && Array.isArray(f.messages) && (!f.session || f.session === current.id)) paintMessages(f);
  });
  bridge.listen(E.chatChanged, (sid) => {
    if (current && sid === current.id) void poll();
  });
  const readChats = (list: unknown) => {
    if (!current || !Array.isArray(list)) return;
    const mine = (list as { sid?: string; busy?: boolean }[]).find((c) => c.sid === current!.id);
    chatBusy = !!mine?.busy;
  };
  bridge.listen(E.chatList, readChats);
  // A session that changes how it runs (a chat ends, a terminal opens) gets
  // the matching input line.
  watchState((list) => {
    if (!current || !dialog.open) return;
    const fresh = list.find((x) => x.id === current!.id);
    if (fresh && inputRoute(fresh) !== inputRoute(current)) {
      current = { ...fresh, remote: current.remote ?? fresh.remote ?? null };
      paintControls(current);
    }
  });
}
