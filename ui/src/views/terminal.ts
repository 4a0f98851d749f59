// The terminal panel's entry: the topbar's ⌨ button and the "rozid:term"
// page event. The panel itself, with the terminal emulator, is loaded the
// first time it is needed, so the page's first load stays small.
import type { Bridge } from "../bridge";
import { byId } from "../dom";
import { errorText, showToast } from "../toast";

export interface TermOpenAsk {
  cwd: string;
  kind: string;
  resume?: string | null;
  account?: string | null;
}

export type TermAsk = { open: TermOpenAsk } | { id: number } | null;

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

export function initTerminal(bridge: Bridge): void {
  const button = byId<HTMLButtonElement>("btn-term");
  button.disabled = false;
  button.addEventListener("click", () => void load(bridge).then((p) => p.toggle()));
  window.addEventListener("rozid:term", (ev) => {
    const ask = (ev as CustomEvent<TermAsk>).detail ?? null;
    void load(bridge).then((p) => p.show(ask));
  });
}
