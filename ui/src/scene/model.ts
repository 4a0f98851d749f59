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
  // Held requests and an open question: a figure whose count drops gets the
  // seal's stamp.
  waiting: number;
}

// Whether two models of one figure draw alike.
export function sameFigure(a: FigureModel, b: FigureModel): boolean {
  return (
    a.figure === b.figure && a.name === b.name && a.status === b.status && a.tool === b.tool && a.context === b.context &&
    a.goals[0] === b.goals[0] && a.goals[1] === b.goals[1] && a.say === b.say && a.tint === b.tint
  );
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
        waiting: (s.pending?.length ?? 0) + (s.question ? 1 : 0),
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

// What a figure takes of the floor with its bubble and label, in logical
// pixels: a cell of this size around each slot holds all of it.
export const CELL_W = 36;
export const CELL_H = 40;
// A figure's body (16 x 14 logical) and where its tags sit, in screen pixels
// from the figure's top left corner: the bubble ends just above the head,
// the label starts below the context bar and goal marks.
export const BODY_W = 16 * SCALE;
export const BODY_H = 14 * SCALE;
export const BUBBLE_GAP = 8;
export const LABEL_TOP = 20 * SCALE;

// Places of the room in logical pixels for a hall of that many CSS pixels,
// and a slot on the floor for each figure, filled row by row. While the
// figures fit, every one gets a whole cell (room for its bubble and label),
// and no cell reaches under `blocked` (what the page lays over the hall, in
// logical pixels); a crowd is packed closer, and the tags that no longer fit
// are left out when they are placed (placeTags).
export function roomLayout(cssW: number, cssH: number, figures: number, blocked: Rect[] = []): RoomLayout {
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
  // Slots are the figures' top left corners: from the left wall to short of
  // the gate's side, from below the wall (the bubbles reach up to it) to
  // where the last row's labels still fit; no cell over the infirmary.
  const left = 6;
  const right = Math.max(left, width - 26);
  const top = wallH + 14;
  const bottom = Math.max(top, height - 30);
  const fitRows = Math.floor((bottom - top) / CELL_H) + 1;
  const stepY = fitRows > 1 ? Math.min(Math.floor(CELL_H * 1.25), Math.floor((bottom - top) / (fitRows - 1))) : 0;
  const inf = places.infirmary;
  const keepOff = [...blocked, { x: inf.x - 2, y: inf.y - 8, w: inf.w + 4, h: inf.h + 8 }];
  const half = CELL_W / 2;
  // The stretches of a row where a whole cell (its bubble above, its label
  // below, half a cell to either side) stays clear, as ranges of slot x.
  const stretches = (y: number): [number, number][] => {
    let free: [number, number][] = [[left, right]];
    for (const b of keepOff) {
      if (!(y - 10 < b.y + b.h && b.y < y + CELL_H - 10)) continue;
      const from = b.x - 8 - half;
      const to = b.x + b.w - 8 + half;
      free = free.flatMap(([a, z]): [number, number][] => (to <= a || from >= z ? [[a, z]] : [...(from > a ? [[a, from] as [number, number]] : []), ...(to < z ? [[to, z] as [number, number]] : [])]));
    }
    return free;
  };
  // `k` figures spread over a stretch, no wider apart than a cell and a half.
  const spreadIn = ([a, z]: [number, number], k: number) => {
    const step = k > 1 ? Math.min(Math.floor(CELL_W * 1.5), Math.floor((z - a) / (k - 1))) : 0;
    const x0 = Math.round(a + (z - a - (k - 1) * step) / 2);
    return Array.from({ length: k }, (_, i) => x0 + i * step);
  };
  const rows = Array.from({ length: fitRows }, (_, r) => {
    const y = top + r * stepY;
    const parts = stretches(y).map((st) => ({ st, room: Math.floor((st[1] - st[0]) / CELL_W) + 1 })).filter((p) => p.st[1] >= p.st[0]);
    return { y, parts, room: parts.reduce((n, p) => n + p.room, 0) };
  });
  const slots: { x: number; y: number }[] = [];
  let stepX = CELL_W;
  if (figures <= rows.reduce((n, r) => n + r.room, 0)) {
    // Row by row from the top, each row's figures spread over its stretches.
    let left_ = figures;
    let narrowest = Infinity;
    for (const row of rows) {
      let k = Math.min(row.room, left_);
      left_ -= k;
      for (const part of row.parts) {
        const here = Math.min(part.room, k);
        k -= here;
        const xs = spreadIn(part.st, here);
        for (let i = 1; i < xs.length; i++) narrowest = Math.min(narrowest, xs[i]! - xs[i - 1]!);
        for (const x of xs) slots.push({ x, y: row.y });
      }
    }
    stepX = Number.isFinite(narrowest) ? narrowest : Math.floor(CELL_W * 1.5);
  } else {
    const floor = Math.max(1, height - 16 - top);
    const crowdRows = Math.max(1, Math.floor(floor / 30) + 1);
    const crowdRight = Math.max(left, width - 44);
    // As wide apart as the room allows, closer together for a crowd.
    const perRow = Math.max(1, Math.ceil(figures / crowdRows));
    stepX = Math.max(18, Math.min(CELL_W, Math.floor((crowdRight - left) / Math.max(1, perRow - 1))));
    const cols = Math.max(1, Math.floor((crowdRight - left) / stepX) + 1);
    const crowdStepY = crowdRows > 1 ? Math.min(CELL_H, Math.floor(floor / (crowdRows - 1))) : 0;
    for (let i = 0; i < figures; i++) {
      const row = Math.floor(i / cols) % crowdRows;
      const col = i % cols;
      // A second round over full rows shifts by a third of a step.
      const lap = Math.floor(i / (cols * crowdRows));
      const x = Math.min(crowdRight, left + col * stepX + ((row % 2) * stepX) / 2 + lap * Math.round(stepX / 3));
      slots.push({ x: Math.round(x), y: Math.min(height - 16, top + row * crowdStepY + lap * 4) });
    }
  }
  // A label may be as wide as the step between figures, less a small gap.
  const labelChars = Math.max(4, Math.floor((stepX * SCALE - 8) / 12));
  return { width, height, wallH, places, slots, labelChars };
}

// A figure's tags to place, in screen pixels: where its body is, the sizes of
// its label in full (name and tool) and short (name only), and of its bubble.
export interface TagRequest {
  x: number;
  y: number;
  label: { w: number; h: number };
  short: { w: number; h: number } | null;
  bubble: { w: number; h: number } | null;
  // A figure waiting for an answer: its tags are placed before the others'.
  urgent: boolean;
}

export interface TagPlace {
  // Null when it is left out.
  label: Rect | null;
  // True when only the name fits.
  shortLabel: boolean;
  bubble: Rect | null;
}

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
const inside = (r: Rect, b: Rect) => r.x >= b.x && r.y >= b.y && r.x + r.w <= b.x + b.w && r.y + r.h <= b.y + b.h;

// Rectangles kept in buckets of the screen, so a crowd is checked against
// its neighbours only.
class Taken {
  private cells = new Map<number, Rect[]>();
  private static readonly SIZE = 64;
  private keys(r: Rect): number[] {
    const s = Taken.SIZE;
    const out: number[] = [];
    for (let cx = Math.floor(r.x / s); cx <= Math.floor((r.x + r.w) / s); cx++) {
      for (let cy = Math.floor(r.y / s); cy <= Math.floor((r.y + r.h) / s); cy++) out.push(cx * 65536 + cy);
    }
    return out;
  }
  add(r: Rect): void {
    for (const k of this.keys(r)) {
      const list = this.cells.get(k);
      if (list) list.push(r);
      else this.cells.set(k, [r]);
    }
  }
  free(r: Rect): boolean {
    for (const k of this.keys(r)) for (const o of this.cells.get(k) ?? []) if (overlaps(r, o)) return false;
    return true;
  }
}

// Where each figure's bubble and label go so that no two tags and no tag and
// another figure's body overlap, and every tag stays inside `bounds` (the
// visible hall) and off `blocked` (what the page lays over the hall): the
// waiting figures first, bubbles before labels, then in
// the given order. A tag sits centred above (bubble) or below (label) its
// figure, else pushed inside the hall or to either side while still over
// the figure; a label that finds no place in full tries its short form; what
// finds none is left out.
export function placeTags(items: TagRequest[], bounds: Rect, blocked: Rect[] = []): TagPlace[] {
  const taken = new Taken();
  for (const r of blocked) taken.add(r);
  const gap = 2;
  const padded = (r: Rect): Rect => ({ x: r.x - gap / 2, y: r.y - gap / 2, w: r.w + gap, h: r.h + gap });
  for (const it of items) taken.add({ x: it.x, y: it.y, w: BODY_W, h: BODY_H });
  const out: TagPlace[] = items.map(() => ({ label: null, shortLabel: false, bubble: null }));
  // The first free spot for a tag of that size over (or under) a figure.
  const spot = (it: TagRequest, size: { w: number; h: number }, y: number): Rect | null => {
    const w = Math.ceil(size.w);
    const h = Math.ceil(size.h);
    const centred = Math.round(it.x + BODY_W / 2 - w / 2);
    // Still over the figure: its middle stays within the figure's width.
    const shift = Math.max(0, Math.floor(w / 2 - BODY_W / 2));
    const pushed = Math.min(Math.max(centred, bounds.x), bounds.x + bounds.w - w);
    const xs = [centred, pushed, centred - shift, centred + shift].filter((x) => Math.abs(x - centred) <= shift);
    for (const x of xs) {
      const r = { x, y: Math.round(y), w, h };
      if (inside(r, bounds) && taken.free(padded(r))) {
        taken.add(padded(r));
        return r;
      }
    }
    return null;
  };
  const urgentFirst = [...items.keys()].sort((a, b) => Number(items[b]!.urgent) - Number(items[a]!.urgent));
  const groups = [urgentFirst.filter((i) => items[i]!.urgent), urgentFirst.filter((i) => !items[i]!.urgent)];
  for (const group of groups) {
    for (const i of group) {
      const it = items[i]!;
      if (it.bubble) out[i]!.bubble = spot(it, it.bubble, it.y - BUBBLE_GAP - it.bubble.h);
    }
    for (const i of group) {
      const it = items[i]!;
      const full = spot(it, it.label, it.y + LABEL_TOP);
      const short = full || !it.short ? null : spot(it, it.short, it.y + LABEL_TOP);
      out[i] = { ...out[i]!, label: full ?? short, shortLabel: !full && short !== null };
    }
  }
  return out;
}
