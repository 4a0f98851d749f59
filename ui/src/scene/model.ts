// What the room shows, worked out without a renderer: one figure per session
// with its bubble, the oldest waiting request behind the desk, and the room's
// places. The drawing (room.ts) only paints this.
import type { Figure, TermKey, Theme } from "../terms";
import type { Session } from "../types";

export interface FigureModel {
  id: string;
  agent: string;
  figure: Figure;
  name: string;
  status: string;
  tool: string;
  // 0..1 of the context window, null when unknown.
  context: number | null;
  // Done and total of the session's goals.
  goals: [number, number];
  say: TermKey | null;
  tint: number;
}

export function figureOf(theme: Theme, agent: string): Figure {
  return theme.agents[agent] ?? "wizard";
}

interface Goal {
  status?: string;
}

// A number from the id, so a session keeps its tint across updates.
function hash(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return h >>> 0;
}

export function sayFor(s: Session): TermKey | null {
  switch (s.status) {
    case "awaiting":
      return s.question && !(s.pending?.length) ? "sayAsk" : "sayAwaiting";
    case "questing":
      return "sayQuesting";
    case "returned":
      return "sayDone";
    case "injured":
      return "sayHurt";
    case "entering":
      return "sayHello";
    default:
      return null;
  }
}

export function figuresOf(list: Session[], theme: Theme): FigureModel[] {
  return list
    .filter((s) => s.status !== "leaving")
    .map((s) => {
      const goals = ((s as { goals?: Goal[] }).goals ?? []) as Goal[];
      const ctx = typeof s.contextPct === "number" && Number.isFinite(s.contextPct) ? Math.min(1, Math.max(0, s.contextPct / 100)) : null;
      return {
        id: s.id,
        agent: s.agent,
        figure: figureOf(theme, s.agent),
        name: s.name || s.cwd.split(/[\\/]+/).filter(Boolean).pop() || s.id,
        status: s.status,
        tool: s.tool ?? "",
        context: ctx,
        goals: [goals.filter((g) => g.status === "done" || g.status === "completed").length, goals.length],
        say: sayFor(s),
        tint: hash(s.id),
      };
    });
}

export interface Waiting {
  key: string;
  since: number;
}

// The request or question that has waited longest: "r" plus its request id,
// or "q" plus the session id, the keys the poster opens.
export function oldestWaiting(list: Session[]): Waiting | null {
  let best: Waiting | null = null;
  for (const s of list) {
    for (const p of s.pending ?? []) {
      if (!best || p.since < best.since) best = { key: `r${p.reqId}`, since: p.since };
    }
    if (s.question && (!best || s.question.since < best.since)) best = { key: `q${s.id}`, since: s.question.since };
  }
  return best;
}

export type Place = "board" | "desk" | "gate" | "infirmary" | "vault";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface RoomLayout {
  // Logical pixels (one is `scale` screen pixels).
  width: number;
  height: number;
  wallH: number;
  places: Record<Place, Rect>;
  slots: { x: number; y: number }[];
  // How many characters of a name fit under a figure.
  labelChars: number;
}

export const SCALE = 3;

// Places of the room in logical pixels for a hall of that many CSS pixels,
// and a slot on the floor for each figure, filled row by row.
export function roomLayout(cssW: number, cssH: number, figures: number): RoomLayout {
  const width = Math.max(120, Math.floor(cssW / SCALE));
  const height = Math.max(90, Math.floor(cssH / SCALE));
  const wallH = Math.round(height * 0.34);
  const places: Record<Place, Rect> = {
    board: { x: 8, y: Math.round(wallH * 0.22), w: 34, h: Math.round(wallH * 0.6) },
    desk: { x: Math.round(width / 2 - 22), y: wallH - 6, w: 44, h: 18 },
    gate: { x: width - 34, y: wallH - 30, w: 26, h: 30 },
    infirmary: { x: width - 40, y: height - 30, w: 34, h: 22 },
    vault: { x: 48, y: wallH - 12, w: 24, h: 18 },
  };
  const slots: { x: number; y: number }[] = [];
  const top = wallH + 22;
  const left = 40;
  const right = width - 44;
  const rows = Math.max(1, Math.floor((height - 34 - top) / 30) + 1);
  // As wide apart as the room allows, closer together for a crowd.
  const perRow = Math.max(1, Math.ceil(figures / rows));
  const stepX = Math.max(18, Math.min(44, Math.floor((right - left) / perRow)));
  const cols = Math.max(1, Math.floor((right - left) / stepX) + 1);
  const stepY = rows > 1 ? Math.min(34, Math.floor((height - 34 - top) / (rows - 1))) : 0;
  for (let i = 0; i < figures; i++) {
    const row = Math.floor(i / cols) % rows;
    const col = i % cols;
    // A second round over full rows shifts by half a step.
    const lap = Math.floor(i / (cols * rows));
    const x = Math.min(right, left + col * stepX + ((row % 2) * stepX) / 2 + lap * Math.round(stepX / 3));
    slots.push({ x: Math.round(x), y: top + row * stepY + lap * 4 });
  }
  const labelChars = Math.max(4, Math.floor((stepX * SCALE) / 12));
  return { width, height, wallH, places, slots, labelChars };
}
