// The poster's keys: Escape closes it, the arrows go through the waiting
// items; on a request 1, 2 (armed by a first press) and 3 once it has been on
// show for 800 ms; on a question digits for the options of the question in
// hand and Enter to send, once it has been on show for 1200 ms. Tab stays in
// the poster and walks its controls, each question's options and its free
// answer before the next question's. Keys typed into a field stay there.
import { textFieldFocused } from "../focus";
import { questionItems, type Item, type PosterState } from "./poster_state";
import type { Answer } from "../waiting";

export interface KeyTargets {
  // The poster's root: Tab does not leave it.
  root: HTMLElement;
  item(): Item | undefined;
  close(): void;
  step(delta: number): void;
  decide(item: Item, answer: Answer): void;
  always(item: Item): void;
  send(item: Item): void;
  // Picks an option of the current question item, then shows the question again.
  pick(item: Item, i: number, label: string): void;
}

// The controls Tab walks, in the order they stand.
function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>("button, input, textarea, select, [tabindex]")).filter(
    (n) => !(n as HTMLButtonElement).disabled && n.tabIndex >= 0 && n.offsetParent !== null,
  );
}

// Tab and Shift+Tab go round the poster's own controls; from outside it they
// come back in.
function keepTab(ev: KeyboardEvent, root: HTMLElement): void {
  const stops = tabStops(root);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (at >= 0 && !(ev.shiftKey ? at === 0 : at === stops.length - 1)) return;
  ev.preventDefault();
  stops[ev.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length]!.focus();
}

export function posterKey(ev: KeyboardEvent, state: PosterState, to: KeyTargets): void {
  const item = to.item();
  if (ev.key === "Escape") {
    ev.preventDefault();
    to.close();
    return;
  }
  if (ev.key === "Tab") {
    keepTab(ev, to.root);
    return;
  }
  const inField = textFieldFocused();
  if (!inField && (ev.key === "ArrowRight" || ev.key === "ArrowDown" || ev.key === "ArrowLeft" || ev.key === "ArrowUp")) {
    ev.preventDefault();
    to.step(ev.key === "ArrowRight" || ev.key === "ArrowDown" ? 1 : -1);
    return;
  }
  if (!item || state.gone) return;
  const now = Date.now();
  if (item.req) {
    if (inField || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    if (now - state.openedAt < 800 || now - state.shownAt < 800) return;
    if (ev.key === "1") to.decide(item, "allow");
    else if (ev.key === "3") to.decide(item, "deny");
    else if (ev.key === "2") to.always(item);
    return;
  }
  const qs = questionItems(item.question!);
  const early = now - state.openedAt < 1200 || now - state.shownAt < 1200;
  if (ev.key === "Enter") {
    ev.preventDefault();
    if (early || ev.isComposing) return;
    to.send(item);
    return;
  }
  if (inField || early || !/^[1-9]$/.test(ev.key)) return;
  const opt = qs[state.qIndex]?.options[Number(ev.key) - 1];
  if (!opt) return;
  to.pick(item, state.qIndex, opt.label);
}
