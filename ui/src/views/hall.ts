// The hall: the animated room when it can be drawn, else the plain floor of
// figures, and the quiet line while there is no session. The room is started
// on its own: whatever goes wrong in it (no WebGL, a driver error, a lost
// context) leaves the plain hall and a quiet note, and every other view goes
// on as before.
import { E } from "../contract";
import type { Bridge } from "../bridge";
import { onPage, sendPage } from "../page_events";
import { append, byId, clear, el, keepOrder } from "../dom";
import { activeTheme, t } from "../terms";
import { sessions, watchState } from "../store";
import { motionReduced, currentPrefs } from "../layout";
import { statusLabel } from "./roster";
import { figureOf, oldestWaiting, type Place } from "../scene/model";
import type { Room } from "../scene/room";
import type { Session } from "../types";

// The quiet note when the room is off, with the reason in brackets.
export const sceneNote = (why: string) => `움직이는 ${t("hall")} 없이 보여 드려요 (${why})`;


interface HallParts {
  hall: HTMLElement;
  floor: HTMLElement;
  figures: HTMLElement;
  note: HTMLElement;
  card: HTMLElement;
}

function closeCard(parts: HallParts): void {
  parts.card.hidden = true;
  clear(parts.card);
}

function showCard(parts: HallParts, title: string, at: { x: number; y: number }, ...rows: (Node | null)[]): void {
  clear(parts.card);
  const close = el("button", { type: "button", class: "close", "aria-label": "닫기" }, "×");
  close.addEventListener("click", () => closeCard(parts));
  append(parts.card, el("div", { class: "card-head" }, el("strong", {}, title), close), ...rows);
  const w = parts.hall.clientWidth;
  const h = parts.hall.clientHeight;
  parts.card.style.left = `${Math.max(4, Math.min(w - 240, at.x))}px`;
  parts.card.style.top = `${Math.max(4, Math.min(h - 180, at.y))}px`;
  parts.card.hidden = false;
}

function action(label: string, fn: () => void): HTMLButtonElement {
  const b = el("button", { type: "button" }, label);
  b.addEventListener("click", fn);
  return b;
}

function openPlace(parts: HallParts, place: Place, room: Room): void {
  const list = sessions();
  const at = room.stats().places[place];
  const near = { x: at.x, y: at.y + at.h + 4 };
  switch (place) {
    case "desk": {
      const oldest = oldestWaiting(list);
      if (oldest) sendPage("poster", oldest.key);
      else sendPage("ledger");
      return;
    }
    case "gate":
      sendPage("term", null);
      return;
    case "vault":
      sendPage("vault");
      return;
    case "board": {
      const rows = list
        .map((s) => ({ s, goals: ((s as { goals?: { text?: string; status?: string }[] }).goals ?? []) }))
        .filter((x) => x.goals.length > 0);
      showCard(
        parts,
        "맡긴 일",
        near,
        rows.length
          ? el("ul", {}, ...rows.flatMap(({ s, goals }) => goals.map((g) => el("li", { class: `goal ${g.status ?? ""}` }, `${s.name} — ${g.text ?? ""}`))))
          : el("p", { class: "muted" }, "맡긴 일이 아직 없어요"),
        el(
          "div",
          { class: "actions" },
          action("작업 보드", () => sendPage("work", { tab: "board" })),
          action("타임라인", () => sendPage("work", { tab: "timeline" })),
        ),
      );
      return;
    }
    case "infirmary": {
      const hurt = list.filter((s) => s.status === "injured");
      showCard(
        parts,
        t("infirmary"),
        { x: at.x - 200, y: at.y - 120 },
        hurt.length ? el("ul", {}, ...hurt.map((s) => el("li", {}, s.note ? `${s.name} — ${s.note}` : s.name))) : el("p", { class: "muted" }, "아무도 없어요"),
      );
      return;
    }
  }
}

function openFigure(parts: HallParts, room: Room, id: string, at: { x: number; y: number }): void {
  const s = sessions().find((x) => x.id === id);
  if (!s) return;
  const waiting = oldestWaiting([s]);
  const term = (s as { term?: number | null }).term;
  showCard(
    parts,
    s.name,
    { x: at.x + 12, y: at.y - 40 },
    el("p", { class: "muted" }, `${t(figureOf(activeTheme(), s.agent))} · ${statusLabel(s.status)}${s.tool ? ` · ${s.tool}` : ""}`),
    el(
      "div",
      { class: "actions" },
      waiting ? action(`${t("approve")}하러`, () => sendPage("poster", waiting.key)) : null,
      action("대화 보기", () => sendPage("convo", s)),
      action("변경 보기", () => sendPage("review", s)),
      action("타임라인", () => sendPage("work", { tab: "timeline", lane: s.id })),
      action("터미널", () => sendPage("term", term ? { id: term } : { open: { cwd: s.cwd, kind: s.agent, resume: s.id, account: s.account ?? null } })),
      action("제자리로 돌려보내기", () => {
        room.resetFigure(s.id);
        closeCard(parts);
      }),
    ),
  );
}

// A list of the figures for screen readers (the canvas has no words of its
// own), one row per session, kept while its words stay the same: a state
// that changes one session touches one row.
function figureLister(box: HTMLElement): (list: Session[]) => void {
  const rows = new Map<string, { text: string; node: HTMLElement }>();
  return (list) => {
    const theme = activeTheme();
    const want: HTMLElement[] = [];
    const live = new Set<string>();
    for (const s of list) {
      if (s.status === "leaving") continue;
      live.add(s.id);
      const figure = figureOf(theme, s.agent);
      const text = `${s.name} — ${t(figure)}, ${statusLabel(s.status)}`;
      let row = rows.get(s.id);
      if (!row || row.text !== text || row.node.dataset.figure !== figure) {
        row = { text, node: el("li", { "data-sid": s.id, "data-agent": s.agent, "data-figure": figure }, text) };
        rows.set(s.id, row);
      }
      want.push(row.node);
    }
    for (const id of rows.keys()) if (!live.has(id)) rows.delete(id);
    keepOrder(box, want);
  };
}

function plainFloor(floor: HTMLElement, list: Session[]): void {
  clear(floor);
  for (const s of list) {
    floor.appendChild(
      el(
        "div",
        { class: `figure st-${s.status}`, title: s.cwd },
        el("span", { class: "sprite" }, s.agent === "codex" ? "🏹" : "🧙"),
        el("span", { class: "label" }, s.name),
        el("span", { class: "bubble" }, statusLabel(s.status)),
      ),
    );
  }
}

export interface HallOptions {
  // False leaves the room out altogether (the plain hall only).
  scene?: boolean;
}

export function initHall(bridge?: Bridge, opts: HallOptions = {}): void {
  const hall = byId("hall");
  const empty = byId("empty");
  const floor = el("div", { class: "floor" });
  const sign = el("div", { class: "sign" }, t("hall"));
  const figures = el("ul", { class: "sr-only scene-figures", "aria-label": t("hall") });
  const note = el("p", { class: "scene-note", role: "status", hidden: true });
  const card = el("div", { class: "scene-card", hidden: true });
  clear(hall);
  hall.append(el("div", { class: "wall" }, sign), floor, figures, note, card);
  const parts: HallParts = { hall, floor, figures, note, card };
  let room: Room | null = null;
  const listFigures = figureLister(figures);
  watchState((list) => {
    const quiet = `${t("hall")} — 아직 조용해요`;
    if (empty.textContent !== quiet) empty.textContent = quiet;
    empty.hidden = list.length > 0;
    listFigures(list);
    const kinds = list.filter((s) => s.status !== "leaving").map((s) => figureOf(activeTheme(), s.agent)).join(",");
    if (hall.dataset.figures !== kinds) hall.dataset.figures = kinds;
    if (room) room.update(list);
    else plainFloor(floor, list);
  });
  if (opts.scene === false || !bridge) return;

  let visible = true;
  const fallBack = (why: unknown) => {
    room = null;
    hall.classList.remove("scene-on");
    hall.dataset.scene = "off";
    note.textContent = sceneNote(why instanceof Error ? why.message : String(why));
    note.hidden = false;
    closeCard(parts);
    plainFloor(floor, sessions());
  };
  bridge.listen(E.visible, (on) => {
    visible = on !== false;
    room?.setRunning(visible);
  });
  onPage("motion", (reduced) => room?.setReduced(reduced === true));
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") closeCard(parts);
  });
  // Started after the first paint of everything else, and never awaited by it.
  void (async () => {
    try {
      // Without WebGL the room's chunk is not even loaded.
      const probe = document.createElement("canvas");
      if (!probe.getContext("webgl2") && !probe.getContext("webgl")) throw new Error("WebGL 을 쓸 수 없어요");
      const { createRoom } = await import("../scene/room");
      const made = await createRoom(hall, activeTheme(), {
        place: (p) => made && openPlace(parts, p, made),
        figure: (id, at) => made && openFigure(parts, made, id, at),
        broken: (why) => fallBack(why),
      }, [document.getElementById("vault")].filter((e): e is HTMLElement => e !== null));
      room = made;
      hall.classList.add("scene-on");
      hall.dataset.scene = "on";
      clear(floor);
      made.setReduced(motionReduced(currentPrefs()));
      made.update(sessions());
      made.setRunning(visible);
      (hall as HTMLElement & { sceneStats?: () => unknown }).sceneStats = () => room?.stats() ?? null;
    } catch (err) {
      fallBack(err);
    }
  })();
}
