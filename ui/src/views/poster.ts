// The approval poster: one waiting request or question at a time, large, with
// the keys 1/2/3 (2 armed by a first press), the arrows through the waiting
// items, and for a question digits per option, Tab between questions and
// Enter to send once every question has an answer. It opens by itself for new
// work when the user wants that, but never over a dialog or under the hands
// of someone typing.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { particle, t } from "../terms";
import { sessions, stateVersion, watchState } from "../store";
import { errorText, showToast } from "../toast";
import { currentPrefs } from "../layout";
import { dialogOpen, noteTyping, textFieldFocused, tutorialOpen, typedWithin } from "../focus";
import { TwoStep, heldRequests, isHotRisk, openQuestions, type Answer } from "../waiting";
import { historyLine } from "./approvals";
import type { Pending, Question, Session } from "../types";

export const SHORTCUT_TEXT = "Super+Alt+↑";

type Item = { key: string; session: Session; req?: Pending; question?: Question };

export function waitingItems(list: Session[]): Item[] {
  const reqs: Item[] = heldRequests(list).map((h) => ({ key: `r${h.req.reqId}`, session: h.session, req: h.req }));
  const qs: Item[] = openQuestions(list).map((q) => ({ key: `q${q.session.id}`, session: q.session, question: q.question }));
  return [...reqs, ...qs];
}

interface QItem {
  question: string;
  header: string;
  multi: boolean;
  options: { label: string; description: string }[];
}

export function questionItems(q: Question): QItem[] {
  if (q.items && q.items.length) return q.items;
  return [{ question: q.text, header: "", multi: false, options: q.options.map((label) => ({ label, description: "" })) }];
}

// The answers object: each question's text to its picked labels and the free
// answer, joined by ", "; null while a question has neither.
export function collectAnswers(items: QItem[], picks: Set<string>[], free: string[]): Record<string, string> | null {
  const out: Record<string, string> = {};
  for (let i = 0; i < items.length; i++) {
    const parts = items[i]!.options.map((o) => o.label).filter((l) => picks[i]?.has(l));
    const extra = (free[i] ?? "").trim();
    if (extra) parts.push(extra);
    if (parts.length === 0) return null;
    out[items[i]!.question] = parts.join(", ");
  }
  return out;
}

export function initPoster(bridge: Bridge): void {
  const root = el("div", { id: "poster", class: "poster", role: "dialog", "aria-modal": "true", hidden: true });
  document.body.appendChild(root);
  const alwaysStep = new TwoStep(2500);
  let currentKey: string | null = null;
  let openedAt = 0;
  let shownAt = 0;
  let gone = false;
  const decidedHere = new Set<string>();
  let knownKeys = new Set<string>(waitingItems(sessions()).map((i) => i.key));
  let deferred: string | null = null;
  // The question being answered: its picks and free answers per item.
  let picks: Set<string>[] = [];
  let free: string[] = [];
  let qIndex = 0;
  let statusLine: HTMLElement | null = null;

  const isOpen = () => !root.hidden;

  function close(): void {
    root.hidden = true;
    currentKey = null;
    document.body.classList.remove("poster-open");
    clear(root);
  }

  function open(key: string | null): void {
    const items = waitingItems(sessions());
    const item = items.find((i) => i.key === key) ?? items[0];
    if (!item) return;
    if (!isOpen()) openedAt = Date.now();
    root.hidden = false;
    document.body.classList.add("poster-open");
    show(item);
  }

  function status(text: string, error = false): void {
    if (!statusLine) return;
    statusLine.textContent = text;
    statusLine.classList.toggle("error", error);
  }

  function decide(item: Item, decision: Answer): void {
    if (!item.req) return;
    decidedHere.add(item.key);
    bridge.invoke(C.decide, { reqId: item.req.reqId, decision }).catch((err) => {
      decidedHere.delete(item.key);
      status(errorText(err), true);
      showToast(errorText(err), true);
    });
  }

  function send(item: Item): void {
    if (!item.question) return;
    const answers = collectAnswers(questionItems(item.question), picks, free);
    if (!answers) return;
    decidedHere.add(item.key);
    bridge.invoke(C.answer_question, { reqId: item.question.reqId, answers }).catch((err) => {
      decidedHere.delete(item.key);
      status(`답이 전달되지 않았어요 — 원래 창(터미널)에서 골라 주세요 · ${errorText(err)}`, true);
    });
  }

  function step(delta: number): void {
    const items = waitingItems(sessions());
    if (items.length === 0) return;
    const at = Math.max(0, items.findIndex((i) => i.key === currentKey));
    show(items[(at + delta + items.length) % items.length]!);
  }

  function frame(item: Item, kind: string, kicker: string, ...body: (HTMLElement | null)[]): void {
    clear(root);
    const items = waitingItems(sessions());
    const at = items.findIndex((i) => i.key === item.key);
    const closer = el("button", { type: "button", class: "close", title: "닫기(Esc)" }, "✕");
    closer.addEventListener("click", close);
    statusLine = el("p", { class: "status", role: "status" });
    const style = document.documentElement.dataset.poster === "scroll" ? "상소 두루마리" : "현상금 포스터";
    root.append(
      el(
        "div",
        { class: `sheet ${kind}` },
        el("div", { class: "bar" }, el("span", { class: "style" }, style), el("span", { class: "count" }, `${at + 1} / ${items.length}`), closer),
        el("div", { class: "kicker" }, kicker),
        el("h2", { class: "who", title: item.session.cwd }, item.session.name),
        ...body,
        statusLine,
      ),
    );
  }

  function showRequest(item: Item): void {
    const p = item.req!;
    const detail = (p.detail ?? []).map((d) =>
      el("div", { class: "detail" }, el("span", { class: "label" }, d.label), d.code ? el("pre", {}, d.text) : el("span", { class: "text" }, d.text)),
    );
    const risks = (p.risks ?? []).map((r) => el("span", { class: `risk${isHotRisk(r) ? " hot" : ""}` }, r));
    const allow = el("button", { type: "button", class: "allow" }, `1 ${t("stampApprove")}`);
    allow.addEventListener("click", () => decide(item, "allow"));
    const deny = el("button", { type: "button", class: "deny" }, `3 ${t("stampDeny")}`);
    deny.addEventListener("click", () => decide(item, "deny"));
    let always: HTMLButtonElement | null = null;
    if (p.alwaysLabel) {
      always = el("button", { type: "button", class: "always", title: `${t("always")} = ${p.alwaysLabel}` }, `2 ${t("stampAlways")}`);
      always.addEventListener("click", () => pressAlways(item));
    }
    const history = historyLine(p);
    frame(
      item,
      "req",
      t("requestKicker"),
      el("div", { class: "tool" }, p.tool),
      el("p", { class: "summary" }, p.summary),
      ...detail,
      risks.length ? el("div", { class: "risks" }, ...risks) : null,
      history ? el("p", { class: "history" }, history) : null,
      p.alwaysLabel ? el("p", { class: "always-label" }, `${t("always")} = ${p.alwaysLabel}`) : null,
      el("div", { class: "answers" }, allow, always, deny),
    );
  }

  function pressAlways(item: Item): void {
    if (!item.req?.alwaysLabel) return;
    if (alwaysStep.press(item.req.reqId, Date.now())) {
      decide(item, "always");
      return;
    }
    const b = root.querySelector<HTMLButtonElement>("button.always");
    if (b) {
      b.textContent = "2 한 번 더";
      b.classList.add("armed");
      setTimeout(() => {
        if (b.isConnected && !alwaysStep.armed(item.req!.reqId, Date.now())) {
          b.textContent = `2 ${t("stampAlways")}`;
          b.classList.remove("armed");
        }
      }, 2600);
    }
  }

  function showQuestion(item: Item, fresh: boolean): void {
    const items = questionItems(item.question!);
    if (fresh) {
      picks = items.map(() => new Set<string>());
      free = items.map(() => "");
      qIndex = 0;
    }
    const sendBtn = el("button", { type: "button", class: "send" }, `${t("answer")} (Enter)`);
    const refresh = () => {
      sendBtn.disabled = collectAnswers(items, picks, free) === null;
      root.querySelectorAll<HTMLElement>(".q-item").forEach((n, i) => n.classList.toggle("current", i === qIndex));
    };
    sendBtn.addEventListener("click", () => send(item));
    const blocks = items.map((q, i) => {
      const opts = q.options.map((o, j) => {
        const b = el("button", { type: "button", class: `opt${picks[i]!.has(o.label) ? " picked" : ""}`, "data-n": j + 1 },
          el("span", { class: "n" }, String(j + 1)), el("span", { class: "label" }, o.label),
          o.description ? el("span", { class: "desc" }, o.description) : null);
        b.addEventListener("click", () => {
          pick(items, i, o.label);
          showQuestion(item, false);
        });
        return b;
      });
      const input = el("input", { type: "text", class: "free", placeholder: "직접 적기", value: free[i] ?? "" });
      input.addEventListener("input", () => {
        free[i] = input.value;
        refresh();
      });
      input.addEventListener("focus", () => {
        qIndex = i;
        refresh();
      });
      return el("div", { class: "q-item", "data-i": i },
        q.header ? el("div", { class: "q-head" }, q.header) : null,
        el("p", { class: "q-text" }, q.question, q.multi ? " (여러 개 고를 수 있어요)" : ""),
        el("div", { class: "opts" }, ...opts), input);
    });
    frame(item, "question", t("questionKicker"), ...blocks, el("div", { class: "answers" }, sendBtn));
    refresh();
  }

  function pick(items: QItem[], i: number, label: string): void {
    const set = picks[i]!;
    if (items[i]!.multi) {
      if (set.has(label)) set.delete(label);
      else set.add(label);
      return;
    }
    set.clear();
    set.add(label);
    // A single choice moves on to the next question without an answer.
    for (let k = 1; k <= items.length; k++) {
      const n = (i + k) % items.length;
      if (picks[n]!.size === 0 && !(free[n] ?? "").trim()) {
        qIndex = n;
        return;
      }
    }
  }

  function show(item: Item): void {
    const fresh = currentKey !== item.key;
    currentKey = item.key;
    gone = false;
    if (fresh) shownAt = Date.now();
    if (item.req) showRequest(item);
    else showQuestion(item, fresh);
  }

  function onState(list: Session[]): void {
    const items = waitingItems(list);
    const keys = new Set(items.map((i) => i.key));
    const fresh = items.filter((i) => !knownKeys.has(i.key));
    knownKeys = keys;
    if (isOpen() && currentKey && !gone) {
      const still = items.find((i) => i.key === currentKey);
      if (!still) {
        const mine = decidedHere.has(currentKey);
        decidedHere.delete(currentKey);
        if (mine) {
          moveOn();
        } else {
          gone = true;
          status("다른 곳에서 처리됐어요");
          setTimeout(moveOn, 700);
        }
      } else if (still.req) {
        // A request's record does not change while it waits; keep the poster.
      } else {
        show(still);
      }
    }
    // What already waited when the page started is not news.
    if (fresh.length && !isOpen() && stateVersion() > 1) autoOpen(fresh);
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
      deferred = fresh[0]!.key;
      return;
    }
    open(fresh[0]!.key);
  }

  setInterval(() => {
    if (deferred === null) return;
    if (isOpen()) {
      deferred = null;
      return;
    }
    if (dialogOpen() || typedWithin(3000) || tutorialOpen()) return;
    const key = deferred;
    deferred = null;
    if (waitingItems(sessions()).length) open(key);
  }, 500);

  watchState(onState);

  window.addEventListener("rozid:poster", (ev) => open(String((ev as CustomEvent).detail ?? "")));
  window.addEventListener("rozid:poster-close", close);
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
    const items = waitingItems(sessions());
    const item = items.find((i) => i.key === currentKey);
    if (ev.key === "Escape") {
      ev.preventDefault();
      close();
      return;
    }
    const inField = textFieldFocused();
    if (!inField && (ev.key === "ArrowRight" || ev.key === "ArrowDown" || ev.key === "ArrowLeft" || ev.key === "ArrowUp")) {
      ev.preventDefault();
      step(ev.key === "ArrowRight" || ev.key === "ArrowDown" ? 1 : -1);
      return;
    }
    if (!item || gone) return;
    const now = Date.now();
    if (item.req) {
      if (inField || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      if (now - openedAt < 800 || now - shownAt < 800) return;
      if (ev.key === "1") decide(item, "allow");
      else if (ev.key === "3") decide(item, "deny");
      else if (ev.key === "2") pressAlways(item);
      return;
    }
    const qs = questionItems(item.question!);
    if (ev.key === "Tab") {
      ev.preventDefault();
      qIndex = (qIndex + (ev.shiftKey ? qs.length - 1 : 1)) % qs.length;
      showQuestion(item, false);
      return;
    }
    const early = now - openedAt < 1200 || now - shownAt < 1200;
    if (ev.key === "Enter") {
      ev.preventDefault();
      if (early || ev.isComposing) return;
      send(item);
      return;
    }
    if (inField || early || !/^[1-9]$/.test(ev.key)) return;
    const opt = qs[qIndex]?.options[Number(ev.key) - 1];
    if (!opt) return;
    pick(qs, qIndex, opt.label);
    showQuestion(item, false);
  });
}
