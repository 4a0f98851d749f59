// The side panel of waiting requests: a card per held request, oldest first,
// with its wait, summary, risks and history and the answers 1/2/3; the batch
// row; cards for sessions that wait in their own terminal and for questions;
// and the requests other PCs of the room hand to this one. Keys 1, 2 and 3
// answer the oldest request while nothing else has the keyboard.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { sendPage } from "../page_events";
import { append, byId, clear, el, keepOrder } from "../dom";
import { particle, t } from "../terms";
import { sessions, watchState } from "../store";
import { errorText, showToast } from "../toast";
import { dialogOpen, modifierHeld, posterOpen, terminalPanelOpen, textFieldFocused, tutorialOpen } from "../focus";
import {
  ArrivalClock, TwoStep, batchApproveLabel, batchOf, heldRequests, isHotRisk, nagClass, openQuestions, panelKey,
  terminalWaits, waitedText, type Answer, type HeldRequest,
} from "../waiting";
import { readRemoteAsks, type RemoteAsk } from "../team";
import type { Pending, Session } from "../types";

export const arrivals = new ArrivalClock();

function figureTerm(agent: string): string {
  return agent === "codex" ? t("archer") : agent === "gemini" ? t("knight") : t("wizard");
}

export function historyLine(p: Pending): string | null {
  const allows = p.priorAllows ?? 0;
  const denies = p.priorDenies ?? 0;
  if (allows === 0 && denies === 0) return null;
  return `지난 90일 같은 요청: ${t("approve")} ${allows} · ${t("deny")} ${denies}` + (p.suggestAlways ? ` — '${t("always")}' 추천` : "");
}

export function terminalWhyText(why: string | null | undefined): string {
  if (why === "timeout") return "앱에서 기다리는 시간이 지나 터미널에서 묻고 있어요";
  if (why === "question") return "이 질문은 터미널에서만 답할 수 있어요";
  return "방해 금지 중이었거나 앱이 켜지기 전에 온 요청이라 터미널에서 기다려요";
}

function decide(bridge: Bridge, reqId: number, decision: Answer): Promise<void> {
  return bridge.invoke(C.decide, { reqId, decision }).then(
    () => undefined,
    (err) => showToast(errorText(err), true),
  );
}

export function initApprovals(bridge: Bridge): void {
  const box = byId("approvals");
  const live = byId("sr-live");
  const listNode = el("ul", { class: "requests" });
  const batchRow = el("div", { class: "batch" });
  const remoteBox = el("section", { class: "remote-asks" });
  clear(box);
  box.append(el("h2", {}, "기다리는 요청"), batchRow, listNode, remoteBox);

  const alwaysStep = new TwoStep(3500);
  const denyAllStep = new TwoStep(4000);
  const keyAlways = new TwoStep(2500);
  let remoteAsks: RemoteAsk[] = [];
  const remoteSent = new Map<string, { at: number; decision: string; ack?: string }>();
  let known = new Set<number>();
  // The running wait of each card shown, by card.
  const sinceNodes = new Map<HTMLElement, { node: HTMLElement; card: HTMLElement; since: number }>();
  // The cards shown, by everything they show: a card is built once and kept
  // while its request, its session's name and folder and the theme's words
  // stay, so a request that joins or leaves costs one card, not the panel
  // (the page lays out and paints only around it) and a focused button in
  // another card keeps the focus.
  let cards = new Map<string, HTMLElement>();

  // Every second: the running waits, and the nag classes as they come due.
  // Only what changed is written, so a second costs the panel one small
  // layout of the changed lines.
  function tick(): void {
    const now = Date.now();
    for (const s of sinceNodes.values()) {
      const waited = now - s.since;
      const text = waitedText(waited);
      if (s.node.textContent !== text) s.node.textContent = text;
      const nag = nagClass(waited);
      for (const k of ["nag1", "nag2"] as const) if (s.card.classList.contains(k) !== (nag === k)) s.card.classList.toggle(k, nag === k);
    }
  }

  function requestCard(h: HeldRequest): HTMLElement {
    const { session: s, req: p } = h;
    const item = el("li", { class: "request", "data-req": p.reqId });
    const answers = el("div", { class: "answers" });
    const allow = el("button", { class: "allow", type: "button", title: "이번 한 번 허용" }, `${t("approve")} 1`);
    allow.addEventListener("click", () => void decide(bridge, p.reqId, "allow"));
    answers.appendChild(allow);
    if (p.alwaysLabel) {
      const always = el("button", { class: "always", type: "button", title: `${t("always")} = ${p.alwaysLabel}` }, `${t("always")} 2`);
      always.addEventListener("click", () => {
        if (alwaysStep.press(p.reqId, Date.now())) {
          void decide(bridge, p.reqId, "always");
        } else {
          always.textContent = `한 번 더 = ${t("always")}`;
          always.classList.add("armed");
          setTimeout(() => {
            if (!alwaysStep.armed(p.reqId, Date.now())) {
              always.textContent = `${t("always")} 2`;
              always.classList.remove("armed");
            }
          }, 3600);
        }
      });
      answers.appendChild(always);
    }
    const deny = el("button", { class: "deny", type: "button", title: "거절 — 에이전트에게 이유가 전달돼요" }, `${t("deny")} 3`);
    deny.addEventListener("click", () => void decide(bridge, p.reqId, "deny"));
    answers.appendChild(deny);

    const waited = el("span", { class: "since" }, waitedText(Date.now() - p.since));
    const nag = nagClass(Date.now() - p.since);
    if (nag) item.classList.add(nag);
    sinceNodes.set(item, { node: waited, card: item, since: p.since });
    const risks = (p.risks ?? []).map((r) => el("span", { class: `risk${isHotRisk(r) ? " hot" : ""}` }, r));
    const history = historyLine(p);
    append(
      item,
      el(
        "div",
        { class: "head" },
        el("span", { class: "seal" }, t("seal")),
        el("span", { class: "who", title: `${figureTerm(s.agent)} · ${s.cwd}` }, s.name),
        el("span", { class: "tool" }, p.tool),
        waited,
      ),
      el("div", { class: "summary" }, p.summary),
      risks.length ? el("div", { class: "risks" }, ...risks) : null,
      history ? el("div", { class: "history" }, history) : null,
      p.alwaysLabel ? el("div", { class: "always-label" }, `${t("always")} = ${p.alwaysLabel}`) : null,
      answers,
    );
    item.addEventListener("dblclick", () => sendPage("poster", `r${p.reqId}`));
    return item;
  }

  function questionCard(s: Session): HTMLElement {
    const q = s.question!;
    const item = el("li", { class: "request question", "data-q": s.id });
    const waited = el("span", { class: "since" }, waitedText(Date.now() - q.since));
    sinceNodes.set(item, { node: waited, card: item, since: q.since });
    const open = el("button", { class: "open", type: "button" }, t("answer"));
    open.addEventListener("click", () => sendPage("poster", `q${s.id}`));
    const first = q.items?.[0];
    const more = (q.items?.length ?? 0) - 1;
    const options = (first?.options ?? q.options.map((label) => ({ label, description: "" }))).map((o) => el("li", {}, o.label));
    append(
      item,
      el("div", { class: "head" }, el("span", { class: "seal" }, "?"), el("span", { class: "who", title: s.cwd }, s.name), waited),
      el("div", { class: "kicker" }, t("questionKicker")),
      el("div", { class: "summary" }, first?.question ?? q.text),
      options.length ? el("ul", { class: "options" }, ...options) : null,
      more > 0 ? el("div", { class: "more-questions" }, `외 ${more}개`) : null,
      el("div", { class: "answers" }, open),
    );
    return item;
  }

  function terminalCard(s: Session): HTMLElement {
    const go = el("button", { type: "button", class: "go" }, "↗ 가서 확인하기");
    go.addEventListener("click", () => sendPage("goto", s));
    return el(
      "li",
      { class: "request terminal", "data-sid": s.id },
      el("div", { class: "head" }, el("span", { class: "seal" }, "⌨"), el("span", { class: "who", title: s.cwd }, s.name)),
      el("div", { class: "summary" }, terminalWhyText(s.terminalWhy)),
      el("div", { class: "answers" }, go),
    );
  }

  function renderBatch(reqs: HeldRequest[]): void {
    clear(batchRow);
    batchRow.hidden = reqs.length < 2;
    if (reqs.length < 2) return;
    const { approvable } = batchOf(reqs);
    const all = el("button", { type: "button", class: "approve-all" }, batchApproveLabel(t("approveAll"), reqs));
    all.disabled = approvable.length === 0;
    all.addEventListener("click", () => {
      for (const r of approvable) void decide(bridge, r.req.reqId, "allow");
    });
    const denyLabel = `${t("denyAll")} ${reqs.length}`;
    const none = el("button", { type: "button", class: "deny-all" }, denyLabel);
    none.addEventListener("click", () => {
      if (reqs.length >= 3 && !denyAllStep.press("all", Date.now())) {
        none.textContent = `한 번 더 = ${reqs.length}건 모두 ${t("deny")}`;
        setTimeout(() => (none.textContent = denyLabel), 4000);
        return;
      }
      for (const r of reqs) void decide(bridge, r.req.reqId, "deny");
    });
    const big = el("button", { type: "button", class: "big" }, "⤢ 크게");
    big.addEventListener("click", () => sendPage("poster", `r${reqs[0]!.req.reqId}`));
    batchRow.append(all, none, big);
  }

  function renderRemote(): void {
    clear(remoteBox);
    if (remoteAsks.length === 0) return;
    remoteBox.appendChild(el("h3", {}, `다른 PC 가 맡긴 ${t("request")} ${remoteAsks.length}`));
    const ul = el("ul", { class: "requests" });
    for (const a of remoteAsks) {
      const sent = remoteSent.get(a.rid);
      const row = el("li", { class: "request remote", "data-rid": a.rid },
        el("div", { class: "head" }, el("span", { class: "who" }, `${a.pc} · ${a.session}`), el("span", { class: "tool" }, a.tool)),
        el("div", { class: "summary" }, a.summary));
      if (sent) {
        const word = sent.decision === "deny" ? t("deny") : t("approve");
        row.appendChild(el("div", { class: "sent" }, sent.ack ?? `${word} 보냄 — 그 PC 가 받는 중…`));
      } else {
        const send = (decision: "allow" | "deny") => () => {
          bridge
            .invoke(C.team_decide, { member: a.member, rid: a.rid, decision })
            .then(() => {
              remoteSent.set(a.rid, { at: Date.now(), decision });
              setTimeout(() => {
                const s = remoteSent.get(a.rid);
                if (s && !s.ack) remoteSent.delete(a.rid);
                renderRemote();
              }, 60_000);
              renderRemote();
            })
            .catch((err) => showToast(errorText(err), true));
        };
        const ok = el("button", { type: "button", class: "allow" }, t("approve"));
        ok.addEventListener("click", send("allow"));
        const no = el("button", { type: "button", class: "deny" }, t("deny"));
        no.addEventListener("click", send("deny"));
        row.appendChild(el("div", { class: "answers" }, ok, no));
      }
      ul.appendChild(row);
    }
    remoteBox.appendChild(ul);
  }

  let painted = "";

  // What the panel shows of a state; a state that changes none of it (a
  // tool step of some session) repaints nothing.
  function signature(list: Session[]): string {
    const parts: string[] = [t("approve"), String(remoteAsks.length)];
    for (const s of list) {
      const held = (s.pending ?? []).map((p) => p.reqId).join(".");
      const q = s.question && typeof s.question.reqId === "number" ? `q${s.question.reqId}` : "";
      const wait = s.terminalWait ? `t${s.terminalWhy ?? ""}` : "";
      if (held || q || wait) parts.push(`${s.id}:${s.name}:${held}:${q}:${wait}`);
    }
    return parts.join("|");
  }

  // The theme's words the cards are made of.
  const words = () => [t("approve"), t("always"), t("deny"), t("seal"), t("answer"), t("questionKicker"), t("request"), t("wizard"), t("archer"), t("knight")].join("\u0001");

  function render(list: Session[]): void {
    const reqs = heldRequests(list);
    arrivals.note(reqs.map((r) => r.req.reqId), Date.now());
    const sig = signature(list);
    if (sig === painted) return;
    painted = sig;
    const stamp = words();
    const next = new Map<string, HTMLElement>();
    const card = (key: string, make: () => HTMLElement) => {
      const k = `${stamp}\u0000${key}`;
      const node = next.get(k) ?? cards.get(k) ?? make();
      next.set(k, node);
      return node;
    };
    const nodes: HTMLElement[] = [];
    const seen = new Set<number>();
    for (const h of reqs) {
      const { session: s, req: p } = h;
      seen.add(p.reqId);
      const key = [`r${p.reqId}`, s.name, s.cwd, s.agent, p.tool, p.summary, (p.risks ?? []).join("\u0001"), p.priorAllows, p.priorDenies, p.suggestAlways, p.alwaysLabel ?? ""].join("\u0000");
      nodes.push(card(key, () => requestCard(h)));
      if (!known.has(p.reqId)) live.textContent = `${t("request")}: ${s.name} · ${p.tool}`;
    }
    known = seen;
    for (const q of openQuestions(list)) nodes.push(card(["q", q.session.id, q.session.name, q.session.cwd, JSON.stringify(q.session.question)].join("\u0000"), () => questionCard(q.session)));
    for (const s of terminalWaits(list)) nodes.push(card(["t", s.id, s.name, s.cwd, s.terminalWhy ?? ""].join("\u0000"), () => terminalCard(s)));
    const quiet = nodes.length === 0 && remoteAsks.length === 0;
    if (nodes.length === 0) nodes.push(card("none", () => el("li", { class: "none" }, `기다리는 ${t("request")}${particle(t("request"), "이", "가")} 없어요`)));
    const shown = new Set(next.values());
    for (const node of cards.values()) if (!shown.has(node)) sinceNodes.delete(node);
    cards = next;
    keepOrder(listNode, nodes);
    renderBatch(reqs);
    box.classList.toggle("quiet", quiet);
  }

  watchState(render);
  setInterval(tick, 1000);

  const readTeam = (view: unknown) => {
    remoteAsks = readRemoteAsks(view);
    painted = "";
    sendPage("remoteCount", remoteAsks.length);
    renderRemote();
    render(sessions());
  };
  bridge.listen(E.team, readTeam);
  bridge.invoke(C.get_team).then(readTeam, () => {});
  bridge.listen(E.remoteAck, (p) => {
    const a = p as { rid?: string; ok?: boolean; err?: string | null; pc?: string; decision?: string } | null;
    if (!a?.rid) return;
    const s = remoteSent.get(String(a.rid));
    if (!s) return;
    s.ack = a.ok ? `${a.pc ?? "그 PC"}가 받았어요` : `전달하지 못했어요 — ${a.err ?? ""}`;
    renderRemote();
  });

  window.addEventListener("keydown", (ev) => {
    if (ev.key !== "1" && ev.key !== "2" && ev.key !== "3") return;
    if (modifierHeld(ev) || ev.repeat || textFieldFocused() || dialogOpen() || posterOpen() || terminalPanelOpen() || tutorialOpen()) return;
    const oldest = heldRequests(sessions())[0]?.req;
    const now = Date.now();
    const r = panelKey(ev.key, oldest, oldest ? arrivals.age(oldest.reqId, now) : 0, keyAlways, now);
    if (r.armed) showToast(`2 한 번 더 = ${t("always")}`);
    if (r.decide && oldest) {
      ev.preventDefault();
      void decide(bridge, oldest.reqId, r.decide);
    }
  });
}
