// The approval poster: one waiting request or question at a time, large, with
// the keys 1/2/3 (2 armed by a first press), the arrows through the waiting
// items, and for a question digits per option, Tab between questions and
// Enter to send once every question has an answer. It opens by itself for new
// work when the user wants that, but never over a dialog or under the hands
// of someone typing. This module wires it; its state, sheet and keys live in
// poster_state, poster_view and poster_keys.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";

const byIdOrNull = (id: string) => document.getElementById(id);
import { particle, t } from "../terms";
import { sessions, stateVersion, watchState } from "../store";
import { errorText, showToast } from "../toast";
import { currentPrefs } from "../layout";
import { dialogOpen, noteTyping, textFieldFocused, tutorialOpen, typedWithin } from "../focus";
import { onPage } from "../page_events";
import type { Answer } from "../waiting";
import type { Session } from "../types";
import { PosterState, collectAnswers, questionItems, waitingItems, type Item } from "./poster_state";
import { createPosterView } from "./poster_view";
import { posterKey } from "./poster_keys";

export { collectAnswers, questionItems, waitingItems } from "./poster_state";

export const SHORTCUT_TEXT = "Super+Alt+↑";

export function initPoster(bridge: Bridge): void {
  const root = el("div", { id: "poster", class: "poster", role: "dialog", "aria-modal": "true", hidden: true });
  document.body.appendChild(root);
  const state = new PosterState(sessions());
  const isOpen = () => !root.hidden;

  // Where the keyboard was before the poster took it; it goes back there.
  let before: HTMLElement | null = null;

  function close(): void {
    root.hidden = true;
    state.currentKey = null;
    document.body.classList.remove("poster-open");
    clear(root);
    if (before?.isConnected) before.focus();
    else if (root.contains(document.activeElement) || document.activeElement === document.body) byIdOrNull("approvals")?.focus();
    before = null;
  }

  function open(key: string | null): void {
    const items = waitingItems(sessions());
    const item = items.find((i) => i.key === key) ?? items[0];
    if (!item) return;
    const opening = !isOpen();
    if (opening) {
      state.openedAt = Date.now();
      const active = document.activeElement as HTMLElement | null;
      before = active && active !== document.body && !root.contains(active) ? active : null;
    }
    root.hidden = false;
    document.body.classList.add("poster-open");
    show(item);
    // The poster takes the keyboard: a screen reader reads it, and Tab walks
    // its own controls from here.
    if (opening || !root.contains(document.activeElement)) view.focusSheet();
  }

  function decide(item: Item, decision: Answer): void {
    if (!item.req) return;
    state.decided(item.key);
    bridge.invoke(C.decide, { reqId: item.req.reqId, decision }).catch((err) => {
      state.undecided(item.key);
      view.status(errorText(err), true);
      showToast(errorText(err), true);
    });
  }

  function send(item: Item): void {
    const reqId = item.question?.reqId;
    if (!item.question || typeof reqId !== "number") return;
    const answers = collectAnswers(questionItems(item.question), state.picks, state.free);
    if (!answers) return;
    state.decided(item.key);
    bridge.invoke(C.answer_question, { reqId, answers }).catch((err) => {
      state.undecided(item.key);
      view.status(`답이 전달되지 않았어요 — 원래 창(터미널)에서 골라 주세요 · ${errorText(err)}`, true);
    });
  }

  function always(item: Item): void {
    if (!item.req?.alwaysLabel) return;
    if (state.alwaysStep.press(item.req.reqId, Date.now())) {
      decide(item, "always");
      return;
    }
    view.armAlways(item);
  }

  function pick(item: Item, i: number, label: string): void {
    state.pick(questionItems(item.question!), i, label);
    view.question(item);
  }

  const view = createPosterView(root, state, { close, decide, always, send, pick });

  function step(delta: number): void {
    const items = waitingItems(sessions());
    if (items.length === 0) return;
    const at = Math.max(0, items.findIndex((i) => i.key === state.currentKey));
    show(items[(at + delta + items.length) % items.length]!);
  }

  function show(item: Item): void {
    const fresh = state.show(item, Date.now());
    if (item.req) {
      view.request(item);
      return;
    }
    if (fresh) state.startAnswers(questionItems(item.question!));
    view.question(item);
  }

  function moveOn(): void {
    if (!isOpen()) return;
    const items = waitingItems(sessions());
    if (items.length === 0) {
      close();
      return;
    }
    show(items[0]!);
  }

  function autoOpen(fresh: Item[]): void {
    const p = currentPrefs();
    if (p.posterAuto !== true || p.guideSeen !== true || tutorialOpen()) return;
    if (dialogOpen() || typedWithin(3000)) {
      const kind = fresh.some((i) => i.req) ? t("request") : t("question");
      showToast(`새 ${kind} — ${fresh[0]!.session.name} · ${SHORTCUT_TEXT} 로 바로 보기(지금 창을 닫으면 펼쳐요)`);
      state.deferred = fresh[0]!.key;
      return;
    }
    open(fresh[0]!.key);
  }

  function onState(list: Session[]): void {
    const items = waitingItems(list);
    const fresh = state.arrivals(items);
    if (isOpen()) {
      const change = state.change(items);
      if (change.kind === "decidedHere") {
        moveOn();
      } else if (change.kind === "elsewhere") {
        view.status("다른 곳에서 처리됐어요");
        setTimeout(moveOn, 700);
      } else if (change.kind === "changed") {
        show(change.item);
      }
    }
    // What already waited when the page started is not news.
    if (fresh.length && !isOpen() && stateVersion() > 1) autoOpen(fresh);
  }

  setInterval(() => {
    if (state.deferred === null) return;
    if (isOpen()) {
      state.deferred = null;
      return;
    }
    if (dialogOpen() || typedWithin(3000) || tutorialOpen()) return;
    const key = state.deferred;
    state.deferred = null;
    if (waitingItems(sessions()).length) open(key);
  }, 500);

  watchState(onState);

  onPage("poster", (key) => open(String(key ?? "")));
  onPage("posterClose", close);
  bridge.listen(E.focusWaiting, () => {
    document.querySelectorAll<HTMLDialogElement>("dialog[open]").forEach((d) => d.close());
    const items = waitingItems(sessions());
    if (items.length === 0) {
      showToast(`기다리는 ${t("request")}${particle(t("request"), "이", "가")} 없어요`);
      return;
    }
    open(items[0]!.key);
  });

  document.addEventListener("keydown", () => {
    if (textFieldFocused()) noteTyping();
  }, true);

  document.addEventListener("keydown", (ev) => {
    if (!isOpen() || dialogOpen()) return;
    posterKey(ev, state, {
      root,
      item: () => waitingItems(sessions()).find((i) => i.key === state.currentKey),
      close,
      step,
      decide,
      always,
      send,
      pick,
    });
  });
}
