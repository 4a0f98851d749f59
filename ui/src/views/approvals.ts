// The side panel of waiting requests: one card per held request with its tool,
// summary and risks, and the three answers. Questions are listed; they are
// answered on the poster.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { t } from "../terms";
import { watchState } from "../store";
import { errorText, showToast } from "../toast";
import type { Pending, Session } from "../types";

function ago(since: number): string {
  const mins = Math.max(0, Math.floor((Date.now() - since) / 60_000));
  return mins < 1 ? "방금" : `${mins}분 전`;
}

function card(bridge: Bridge, s: Session, p: Pending): HTMLElement {
  const decide = (decision: "allow" | "always" | "deny") => () => {
    bridge.invoke(C.decide, { reqId: p.reqId, decision }).catch((err) => showToast(errorText(err), true));
  };
  const buttons = el("div", { class: "answers" });
  const allow = el("button", { class: "allow", type: "button" }, t("approve"));
  allow.addEventListener("click", decide("allow"));
  buttons.appendChild(allow);
  if (p.suggestAlways) {
    const always = el("button", { class: "always", type: "button", title: p.alwaysLabel ?? "" }, t("always"));
    always.addEventListener("click", decide("always"));
    buttons.appendChild(always);
  }
  const deny = el("button", { class: "deny", type: "button" }, t("deny"));
  deny.addEventListener("click", decide("deny"));
  buttons.appendChild(deny);
  return el(
    "li",
    { class: "request", "data-req": p.reqId },
    el("div", { class: "kicker" }, t("requestKicker")),
    el("div", { class: "who" }, s.name, " · ", el("span", { class: "tool" }, p.tool)),
    el("div", { class: "summary" }, p.summary),
    p.risks.length ? el("div", { class: "risks" }, p.risks.join(" · ")) : null,
    el("div", { class: "since" }, ago(p.since)),
    buttons,
  );
}

function questionCard(s: Session): HTMLElement | null {
  if (!s.question) return null;
  return el(
    "li",
    { class: "request question", "data-req": s.question.reqId },
    el("div", { class: "kicker" }, t("questionKicker")),
    el("div", { class: "who" }, s.name),
    el("div", { class: "summary" }, s.question.text),
    el("div", { class: "since" }, ago(s.question.since)),
  );
}

export function initApprovals(bridge: Bridge): void {
  const box = byId("approvals");
  const live = byId("sr-live");
  const listNode = el("ul", { class: "requests" });
  clear(box);
  box.append(el("h2", {}, "기다리는 요청"), listNode);
  let known = new Set<number>();
  watchState((list) => {
    clear(listNode);
    const seen = new Set<number>();
    for (const s of list) {
      for (const p of s.pending ?? []) {
        seen.add(p.reqId);
        listNode.appendChild(card(bridge, s, p));
        if (!known.has(p.reqId)) live.textContent = `${t("request")}: ${s.name} · ${p.tool}`;
      }
      const q = questionCard(s);
      if (q) listNode.appendChild(q);
    }
    known = seen;
    box.classList.toggle("quiet", listNode.childElementCount === 0);
    if (listNode.childElementCount === 0) listNode.appendChild(el("li", { class: "none" }, "기다리는 요청이 없어요"));
  });
}
