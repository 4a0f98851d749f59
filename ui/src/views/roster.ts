// The side list of sessions: name, state, folder and tool; unseen ones are
// marked until they are opened.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { t, type TermKey } from "../terms";
import { watchState } from "../store";
import type { Session } from "../types";

const statusTerms = new Set(["questing", "awaiting", "returned", "injured", "idle"]);

export function statusLabel(status: string): string {
  if (statusTerms.has(status)) return t(status as TermKey);
  return status === "entering" ? "들어오는 중" : status === "leaving" ? "떠나는 중" : status;
}

export function folderName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function row(bridge: Bridge, s: Session): HTMLElement {
  const item = el(
    "li",
    { class: `session st-${s.status}${s.unseen ? " unseen" : ""}`, "data-sid": s.id, tabindex: 0 },
    el("span", { class: "agent" }, s.agent === "codex" ? "🏹" : "🧙"),
    el("span", { class: "name" }, s.name || folderName(s.cwd)),
    el("span", { class: "status" }, statusLabel(s.status)),
    el("span", { class: "where", title: s.cwd }, folderName(s.cwd), s.tool ? ` · ${s.tool}` : ""),
  );
  item.addEventListener("click", () => {
    window.dispatchEvent(new CustomEvent("rozid:seen", { detail: s.id }));
    if (s.unseen) bridge.invoke(C.mark_seen, { sessionId: s.id }).catch(() => {});
  });
  return item;
}

export function initRoster(bridge: Bridge): void {
  const box = byId("roster");
  const head = el("h2", {}, "세션 목록");
  const listNode = el("ul", { class: "sessions" });
  clear(box);
  box.append(head, listNode);
  watchState((list) => {
    clear(listNode);
    const sorted = [...list].sort((a, b) => Number(b.status === "awaiting") - Number(a.status === "awaiting") || b.updated - a.updated);
    for (const s of sorted) listNode.appendChild(row(bridge, s));
    if (list.length === 0) listNode.appendChild(el("li", { class: "none" }, "아직 세션이 없어요"));
  });
}
