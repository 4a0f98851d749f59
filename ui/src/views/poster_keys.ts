// The poster's keys: Escape closes it, the arrows go through the waiting
// items; on a request 1, 2 (armed by a first press) and 3 once it has been on
// show for 800 ms; on a question Tab between its items, digits for options
// and Enter to send, once it has been on show for 1200 ms. Keys typed into a
// field stay there.
import { textFieldFocused } from "../focus";
import { questionItems, type Item, type PosterState } from "./poster_state";
import type { Answer } from "../waiting";

export interface KeyTargets {
  item(): Item | undefined;
  close(): void;
  step(delta: number): void;
  decide(item: Item, answer: Answer): void;
  always(item: Item): void;
  send(item: Item): void;
  // Picks an option of the current question item, then shows the question again.
  pick(item: Item, i: number, label: string): void;
  showQuestion(item: Item): void;
}

export function posterKey(ev: KeyboardEvent, state: PosterState, to: KeyTargets): void {
  const item = to.item();
  if (ev.key === "Escape") {
    ev.preventDefault();
    to.close();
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
  if (ev.key === "Tab") {
    ev.preventDefault();
    state.qIndex = (state.qIndex + (ev.shiftKey ? qs.length - 1 : 1)) % qs.length;
    to.showQuestion(item);
    return;
  }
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
