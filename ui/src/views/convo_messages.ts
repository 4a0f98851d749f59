// The messages of the open conversation. A repaint waits while the user
// selects text in them, holds the pointer down or composes in an input method,
// and then happens once with the newest record.
import { clear, el } from "../dom";
import type { Transcript, TranscriptMessage } from "../types";

type Renderer = typeof import("../render/message");
let renderer: Promise<Renderer> | null = null;
const loadRenderer = () => (renderer ??= import("../render/message"));

export interface MessagesPane {
  paint(t: Transcript): void;
  // A new conversation: nothing painted yet.
  reset(): void;
  // The messages tab again: the next record paints as the first.
  restart(): void;
  // The conversation was left: a repaint that waited is dropped.
  drop(): void;
  painted(): number;
  setComposing(on: boolean): void;
}

export function createMessages(body: HTMLElement, openUrl: (url: string) => void): MessagesPane {
  let waiting: Transcript | null = null;
  let composing = false;
  let pointerDown = false;
  let paints = 0;

  function selecting(): boolean {
    const sel = document.getSelection();
    return !!sel && !sel.isCollapsed && sel.rangeCount > 0 && body.contains(sel.getRangeAt(0).commonAncestorContainer);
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
    void r.renderMessageInto(content, m.text, openUrl);
    return node;
  }

  function paint(t: Transcript): void {
    if (selecting() || pointerDown || composing) {
      waiting = t;
      return;
    }
    waiting = null;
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
    paint,
    reset() {
      paints = 0;
      body.dataset.paints = "0";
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
  };
}
