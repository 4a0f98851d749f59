// The messages of the open conversation. A repaint waits while the user
// selects text in them, holds the pointer down or composes in an input method,
// and then happens once with the newest record. Under the record sit the
// user's own messages that the record does not hold yet (shown the moment
// they are sent) and the working sign while the agent is at it.
import { clear, el } from "../dom";
import type { Transcript, TranscriptMessage } from "../types";
import { unconfirmed, type Echo } from "./convo_state";

type Renderer = typeof import("../render/message");
let renderer: Promise<Renderer> | null = null;
let loaded: Renderer | null = null;
// Started when a conversation opens, so the first record does not wait on it.
export const loadRenderer = () =>
  (renderer ??= import("../render/message").then((r) => (loaded = r)));

export interface MessagesPane {
  // Puts the record and the live part back into the window's body.
  mount(): void;
  paint(t: Transcript): void;
  // A line in place of the record (loading, nothing yet, an error).
  note(cls: string, text: string): void;
  // A new conversation: nothing painted yet, nothing sent.
  reset(): void;
  // The messages tab again: the next record paints as the first.
  restart(): void;
  // The conversation was left: a repaint that waited is dropped.
  drop(): void;
  painted(): number;
  setComposing(on: boolean): void;
  // The user's message, shown at once until the record holds it.
  echo(text: string, files: number): Echo;
  // The back end took the message; it waits for the record.
  sent(e: Echo): void;
  // A message that did not go out is taken back.
  unecho(e: Echo): void;
  // How many sent messages the record does not hold yet.
  echoes(): number;
  // The working sign with its activity, or none.
  working(text: string | null): void;
}

function toolResult(m: TranscriptMessage): HTMLElement {
  return el(
    "div",
    { class: `msg tool-result kind-result${m.error ? " error" : ""}` },
    el("div", { class: "tool-name" }, m.error ? "결과 · 실패" : "결과"),
    el("pre", { class: "tool-text" }, m.text),
  );
}

export function createMessages(body: HTMLElement, openUrl: (url: string) => void): MessagesPane {
  const record = el("div", { class: "record" });
  const live = el("div", { class: "live" });
  const sign = el("div", { class: "working", role: "status", hidden: true });
  let echoes: Echo[] = [];
  let last: Transcript | null = null;
  let waiting: Transcript | null = null;
  let composing = false;
  let pointerDown = false;
  let paints = 0;
  let echoSeq = 0;

  function selecting(): boolean {
    const sel = document.getSelection();
    return !!sel && !sel.isCollapsed && sel.rangeCount > 0 && body.contains(sel.getRangeAt(0).commonAncestorContainer);
  }

  function nearBottom(): boolean {
    return body.scrollHeight - body.scrollTop - body.clientHeight < 40;
  }

  function message(r: Renderer, m: TranscriptMessage): HTMLElement {
    // A tool's output comes back on the user's side of the record, but it is
    // the tool's: drawn as such, its lines kept.
    if (m.kind === "result") return toolResult(m);
    const who = m.role === "user" ? "user" : "assistant";
    const node = el("div", { class: `msg ${who} kind-${m.kind}${m.error ? " error" : ""}` });
    if (m.kind === "tool" || m.tool) {
      node.append(el("div", { class: "tool-name" }, m.tool ?? "도구"), el("pre", { class: "tool-text" }, m.text));
      return node;
    }
    const content = el("div", { class: "md" });
    node.appendChild(content);
    void r.renderMessageInto(content, m.text, openUrl);
    return node;
  }

  function paintLive(): void {
    const keep = last ? unconfirmed(echoes, last.messages) : echoes;
    for (const e of echoes) if (!keep.includes(e)) e.node?.remove();
    echoes = keep;
    live.replaceChildren(...echoes.map((e) => e.node!), sign);
  }

  function draw(r: Renderer, t: Transcript): void {
    waiting = null;
    paints++;
    body.dataset.paints = String(paints);
    const atBottom = nearBottom();
    clear(record);
    if (t.truncated) record.appendChild(el("p", { class: "muted" }, "앞부분은 줄였어요"));
    const list = el("div", { class: "messages" });
    for (const m of t.messages) list.appendChild(message(r, m));
    record.appendChild(list);
    last = t;
    paintLive();
    if (atBottom || paints === 1) body.scrollTop = body.scrollHeight;
  }

  function paint(t: Transcript): void {
    if (selecting() || pointerDown || composing) {
      waiting = t;
      return;
    }
    // The loading line stays until the renderer is there to replace it.
    if (loaded) {
      draw(loaded, t);
      return;
    }
    waiting = t;
    void loadRenderer().then((r) => {
      if (waiting === t && !selecting() && !pointerDown && !composing) draw(r, t);
    });
  }

  body.addEventListener("pointerdown", () => (pointerDown = true));
  window.addEventListener("pointerup", () => {
    pointerDown = false;
    setTimeout(() => {
      if (waiting && !selecting()) paint(waiting);
    }, 0);
  });
  document.addEventListener("selectionchange", () => {
    if (waiting && !selecting() && !pointerDown) paint(waiting);
  });

  return {
    mount() {
      body.replaceChildren(record, live);
    },
    paint,
    note(cls, text) {
      record.replaceChildren(el("p", { class: cls }, text));
    },
    reset() {
      paints = 0;
      body.dataset.paints = "0";
      last = null;
      waiting = null;
      echoes = [];
      sign.hidden = true;
      live.replaceChildren(sign);
    },
    restart() {
      paints = 0;
    },
    drop() {
      waiting = null;
    },
    painted: () => paints,
    setComposing(on) {
      composing = on;
      if (!on && waiting) paint(waiting);
    },
    echo(text, files) {
      const atBottom = nearBottom();
      const e: Echo = { id: ++echoSeq, text, at: Date.now(), seen: last ? last.messages.length : 0 };
      e.node = el(
        "div",
        { class: "msg user echo", "data-echo": e.id },
        text ? el("div", { class: "echo-text" }, text) : null,
        files ? el("div", { class: "muted" }, `첨부 ${files}개`) : null,
        el("div", { class: "echo-state" }, "보내는 중…"),
      );
      echoes.push(e);
      paintLive();
      if (atBottom || paints === 0) body.scrollTop = body.scrollHeight;
      return e;
    },
    sent(e) {
      const line = e.node?.querySelector(".echo-state");
      if (line) line.textContent = "보냄";
      e.node?.classList.add("sent");
    },
    unecho(e) {
      echoes = echoes.filter((x) => x !== e);
      e.node?.remove();
    },
    echoes: () => echoes.length,
    working(text) {
      const atBottom = nearBottom();
      sign.hidden = text === null;
      sign.textContent = text ?? "";
      if (text !== null && atBottom) body.scrollTop = body.scrollHeight;
    },
  };
}
