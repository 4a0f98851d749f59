// The terminal panel's entry: the topbar's ⌨ button and the "term" page
// event. The panel itself, with the terminal emulator, is loaded the first
// time it is needed, so the page's first load stays small. When the panel
// hides, a keyboard focus that was in it comes back to the ⌨ button.
import type { Bridge } from "../bridge";
import { byId } from "../dom";
import { errorText, showToast } from "../toast";
import { onPage, type TermAsk } from "../page_events";

interface Panel {
  show(ask: TermAsk): void;
  toggle(): void;
}

let panel: Promise<Panel> | null = null;

function load(bridge: Bridge): Promise<Panel> {
  panel ??= import("./terminal_panel").then((m) => m.createPanel(bridge));
  panel.catch((err) => {
    panel = null;
    showToast(errorText(err), true);
  });
  return panel;
}

// The panel's code (the terminal emulator is most of it) is fetched and
// compiled while the page idles after its start, so the first press of ⌨
// does not wait on it; the page's own first load stays as small as before.
const PRELOAD_AFTER_MS = 3000;

function preload(): void {
  const go = () => void import("./terminal_panel").catch(() => {});
  const idle = (window as { requestIdleCallback?: (fn: () => void, o?: { timeout: number }) => void }).requestIdleCallback;
  setTimeout(() => (idle ? idle(go, { timeout: 5000 }) : go()), PRELOAD_AFTER_MS);
}

export function initTerminal(bridge: Bridge): void {
  const button = byId<HTMLButtonElement>("btn-term");
  button.disabled = false;
  preload();
  button.addEventListener("click", () => void load(bridge).then((p) => p.toggle()));
  onPage("term", (ask) => {
    void load(bridge).then((p) => p.show(ask ?? null));
  });
  onPage("termHidden", () => {
    const focus = document.activeElement;
    const box = document.getElementById("term");
    if (!focus || focus === document.body || box?.contains(focus)) button.focus();
  });
}
