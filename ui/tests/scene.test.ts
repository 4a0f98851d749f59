// What the room makes of a theme and of the session list: its colours and
// figures (the theme's usable values over the scene's defaults), one figure
// per session typed by agent with its bubble, the request the desk opens, and
// floor slots that stay inside the room.
import { describe, expect, it } from "vitest";
import { builtInThemes, type Theme } from "../src/terms";
import { validateTheme } from "../src/themes";
import { defaultLook, lookOf, sceneColorKeys } from "../src/scene/look";
import { BODY_H, BODY_W, BUBBLE_GAP, figuresOf, LABEL_TOP, oldestWaiting, placeTags, roomLayout, SCALE, type Rect, type TagRequest } from "../src/scene/model";
import type { Session } from "../src/types";
import { pendingRecord, questionRecord, sessionRecord } from "./records";

const [hall, court] = builtInThemes as [Theme, Theme];

function stored(extra: Record<string, unknown>): Theme {
  const r = validateTheme(JSON.stringify({ schema: 1, id: "night-hall", name: "밤", ...extra }));
  if (!r.ok) throw new Error(r.error);
  return r.theme;
}

describe("room look", () => {
  it("ships figures of 14 rows of 16 with a colour for every mark, and every scene colour", () => {
    for (const scene of ["rozid-hall", "joseon-court"] as const) {
      const look = defaultLook(scene);
      for (const k of sceneColorKeys) expect(look.colors[k], `${scene} ${k}`).toMatch(/^#[0-9a-f]{6}$/i);
      for (const [name, rows] of Object.entries(look.sprites)) {
        expect(rows, `${scene} ${name}`).toHaveLength(14);
        for (const row of rows) expect(row).toMatch(/^[.a-zA-Z0-9]{16}$/);
        for (const m of new Set(rows.join("").replace(/\./g, ""))) expect(look.marks[m], `${scene} ${name} ${m}`).toMatch(/^#[0-9a-f]{6}$/i);
      }
    }
    expect(lookOf(court).colors.wall).not.toBe(lookOf(hall).colors.wall);
  });

  it("takes a theme's usable colours and figures over its scene's defaults", () => {
    const base = defaultLook("joseon-court");
    const look = lookOf(
      stored({
        scene: "joseon-court",
        sceneColors: { wall: "#010203", floor: "blue", rug: "#12345" },
        sprites: {
          wizard: Array(14).fill("w".repeat(16)),
          knight: Array(13).fill("k".repeat(16)),
          archer: [...Array(13).fill(".".repeat(16)), "a#aaaaaaaaaaaaaa"],
          colors: { w: "#ffffff", ab: "#000000" },
          tints: ["#010101", "nope", ...Array(20).fill("#020202")],
        },
      }),
    );
    expect(look.colors).toMatchObject({ wall: "#010203", floor: base.colors.floor, rug: base.colors.rug });
    expect(look.sprites.wizard[0]).toBe("w".repeat(16));
    expect(look.sprites.knight).toEqual(base.sprites.knight);
    expect(look.sprites.archer).toEqual(base.sprites.archer);
    expect(look.marks.w).toBe("#ffffff");
    expect(look.marks).not.toHaveProperty("ab");
    expect(look.tints).toHaveLength(16);
    expect(lookOf(stored({ sprites: { tints: ["bad"] } })).tints).toEqual(defaultLook("rozid-hall").tints);
  });
});

const session = (over: Partial<Session>): Session => sessionRecord({ id: "s", name: "일", cwd: "/w/p", status: "idle", ...over });
const req = (reqId: number, since: number) => pendingRecord(reqId, since, { summary: "" });

describe("room model", () => {
  it("gives one figure per session, typed by agent through the theme", () => {
    const list = [
      session({ id: "a", agent: "claude" }),
      session({ id: "b", agent: "codex" }),
      session({ id: "c", agent: "gemini" }),
      session({ id: "d", agent: "aider" }),
      session({ id: "e", status: "leaving" }),
    ];
    expect(figuresOf(list, hall).map((f) => [f.id, f.figure])).toEqual([["a", "wizard"], ["b", "archer"], ["c", "knight"], ["d", "wizard"]]);
    expect(figuresOf(list.slice(0, 1), stored({ agents: { claude: "knight" } }))[0]!.figure).toBe("knight");
  });

  it("says what the session is doing and clamps its context use", () => {
    const says = (s: Partial<Session>) => figuresOf([session(s)], hall)[0]!.say;
    const question = questionRecord(2, 1);
    const cases: [Partial<Session>, string | null][] = [
      [{ status: "awaiting", pending: [req(1, 1)] }, "sayAwaiting"],
      [{ status: "awaiting", question }, "sayAsk"],
      [{ status: "awaiting", question, pending: [req(1, 1)] }, "sayAwaiting"],
      [{ status: "questing" }, "sayQuesting"],
      [{ status: "returned" }, "sayDone"],
      [{ status: "injured" }, "sayHurt"],
      [{ status: "entering" }, "sayHello"],
      [{ status: "idle" }, null],
    ];
    for (const [s, want] of cases) expect(says(s), JSON.stringify(s)).toBe(want);
    expect(figuresOf([session({ contextPct: 250 })], hall)[0]!.context).toBe(1);
    expect(figuresOf([session({ contextPct: null })], hall)[0]!.context).toBeNull();
  });

  it("finds the request or question that has waited longest", () => {
    const list = [session({ id: "a", pending: [req(7, 300), req(8, 200)] }), session({ id: "b", question: questionRecord(9, 250) })];
    expect(oldestWaiting(list)?.key).toBe("r8");
    expect(oldestWaiting([list[1]!])?.key).toBe("qb");
    expect(oldestWaiting([session({ id: "b", question: questionRecord(9, 100) }), list[0]!])?.key).toBe("qb");
    expect(oldestWaiting([session({})])).toBeNull();
  });

  it("gives every figure a whole cell while they fit, so names and bubbles have room", () => {
    // The hall beside the roster and the panel in a 960 px window, a wide
    // one, and a narrow window's strip.
    for (const [w, h] of [[440, 596], [1000, 600], [600, 300]] as const) {
      const full = roomLayout(w, h, 0);
      const fit = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12].filter((n) => {
        const r = roomLayout(w, h, n);
        return r.slots.every((a, i) => r.slots.every((b, j) => i === j || Math.abs(a.x - b.x) >= 36 || Math.abs(a.y - b.y) >= 40));
      });
      expect(fit.length, `${w}x${h}`).toBeGreaterThan(0);
      // Up to the largest count that fits, every smaller one fits too.
      expect(fit, `${w}x${h}`).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12].slice(0, fit.length));
      expect(full.slots).toEqual([]);
    }
    // The 960 px hall holds eight figures apart, each label at least eight
    // characters wide, with none under the cost button in its corner.
    const button = { x: 10 / SCALE, y: (596 - 40) / SCALE, w: 80 / SCALE, h: 30 / SCALE };
    for (const blocked of [[], [button]]) {
      const r = roomLayout(440, 596, 8, blocked);
      expect(r.slots).toHaveLength(8);
      expect(new Set(r.slots.map((s) => s.y)).size).toBeGreaterThan(1);
      expect(r.labelChars).toBeGreaterThanOrEqual(8);
    }
    // Ten fill the floor up to the button and the infirmary, and keep off both.
    const r = roomLayout(440, 596, 10, [button]);
    const inf = r.places.infirmary;
    expect(r.slots).toHaveLength(10);
    expect(r.slots.filter((s) => s.x < button.x + button.w + 10 && s.y + 30 > button.y)).toEqual([]);
    expect(r.slots.filter((s) => s.x + 16 > inf.x && s.y + 14 > inf.y - 8)).toEqual([]);
  });

  it("keeps every floor slot inside the room, also for a crowd in a small hall", () => {
    for (const [w, h, n] of [[1000, 600, 30], [420, 300, 30], [200, 150, 3], [1280, 800, 200], [320, 76, 8]] as const) {
      const r = roomLayout(w, h, n);
      expect(r.slots).toHaveLength(n);
      for (const s of r.slots) {
        expect(s.x).toBeGreaterThanOrEqual(0);
        expect(s.x).toBeLessThanOrEqual(r.width - 16);
        expect(s.y).toBeGreaterThanOrEqual(r.wallH);
        expect(s.y).toBeLessThanOrEqual(r.height - 16);
      }
    }
  });
});

describe("labels and bubbles", () => {
  const hallBox: Rect = { x: 0, y: 0, w: 600, h: 400 };
  const fig = (x: number, y: number, over: Partial<TagRequest> = {}): TagRequest => ({
    x, y, label: { w: 90, h: 28 }, short: { w: 60, h: 14 }, bubble: { w: 60, h: 20 }, urgent: false, ...over,
  });
  const hit = (a: Rect, b: Rect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  // Every two shown tags apart, none over another figure, all in the hall.
  function clean(items: TagRequest[], bounds: Rect) {
    const out = placeTags(items, bounds);
    const tags = out.flatMap((p, i) => [p.label, p.bubble].filter((r): r is Rect => r !== null).map((r) => ({ r, i })));
    for (const a of tags) {
      expect(a.r.x >= bounds.x && a.r.y >= bounds.y && a.r.x + a.r.w <= bounds.x + bounds.w && a.r.y + a.r.h <= bounds.y + bounds.h, JSON.stringify(a)).toBe(true);
      for (const b of tags) if (a !== b) expect(hit(a.r, b.r), `${JSON.stringify(a)} ${JSON.stringify(b)}`).toBe(false);
      items.forEach((f, j) => expect(hit(a.r, { x: f.x, y: f.y, w: BODY_W, h: BODY_H }), `tag of ${a.i} over figure ${j}`).toBe(false));
    }
    return out;
  }

  it("puts the bubble above and the label below a figure that stands alone", () => {
    const [p] = clean([fig(100, 100)], hallBox);
    expect(p!.bubble).toEqual({ x: 100 + BODY_W / 2 - 30, y: 100 - BUBBLE_GAP - 20, w: 60, h: 20 });
    expect(p!.label).toEqual({ x: 100 + BODY_W / 2 - 45, y: 100 + LABEL_TOP, w: 90, h: 28 });
    expect(p!.shortLabel).toBe(false);
  });

  it("moves, shortens or leaves out what would overlap, the waiting figure's tags first", () => {
    const cases: { name: string; items: TagRequest[]; want: (out: ReturnType<typeof placeTags>) => void }[] = [
      {
        name: "two neighbours: the second bubble and label move aside",
        items: [fig(100, 100, { bubble: { w: 100, h: 20 } }), fig(180, 100, { bubble: { w: 100, h: 20 } })],
        want: (out) => {
          expect(out[1]!.bubble!.x).toBeGreaterThan(180 + BODY_W / 2 - 50);
          expect(out[1]!.label!.x).toBeGreaterThan(180 + BODY_W / 2 - 45);
          expect(out[1]!.shortLabel).toBe(false);
        },
      },
      {
        name: "a figure between two others shows its name only",
        items: [fig(100, 100), fig(260, 100), fig(180, 100)],
        want: (out) => {
          expect(out.map((p) => p.shortLabel)).toEqual([false, false, true]);
          expect(out[2]!.label).toEqual({ x: 180 + BODY_W / 2 - 30, y: 100 + LABEL_TOP, w: 60, h: 14 });
        },
      },
      {
        name: "the waiting figure keeps its bubble over the one placed before it",
        items: [fig(100, 100, { bubble: { w: 200, h: 20 } }), fig(110 + BODY_W, 100, { bubble: { w: 200, h: 20 }, urgent: true })],
        want: (out) => {
          expect(out[1]!.bubble).not.toBeNull();
          expect(out[0]!.bubble).toBeNull();
        },
      },
      {
        name: "a figure at the hall's edge loses what would stick out",
        items: [fig(10, 5), fig(300, 380)],
        want: (out) => {
          expect(out[0]!.bubble).toBeNull();
          expect(out[0]!.label).not.toBeNull();
          expect(out[1]!.label).toBeNull();
          expect(out[1]!.bubble).not.toBeNull();
        },
      },
      {
        name: "a figure without tool or word has only its name",
        items: [fig(100, 100, { short: null, bubble: null, label: { w: 40, h: 14 } })],
        want: (out) => expect(out[0]).toEqual({ label: { x: 100 + BODY_W / 2 - 20, y: 100 + LABEL_TOP, w: 40, h: 14 }, shortLabel: false, bubble: null }),
      },
      {
        name: "a figure dragged onto another's label pushes it out, never under",
        items: [fig(100, 100), fig(100, 100 + LABEL_TOP)],
        want: (out) => expect(out[0]!.label).toBeNull(),
      },
    ];
    for (const c of cases) c.want(clean(c.items, hallBox));
  });

  it("keeps a crowd apart in a room laid out for it, at any hall size", () => {
    for (const [w, h, n] of [[440, 596, 8], [440, 596, 30], [1280, 800, 200], [320, 76, 8], [360, 270, 12]] as const) {
      const r = roomLayout(w, h, n);
      const items = r.slots.map((s, i) => fig(s.x * SCALE, s.y * SCALE, { urgent: i % 3 === 0, bubble: { w: 40 + (i % 4) * 20, h: 20 } }));
      const out = clean(items, { x: 0, y: 0, w, h });
      if (w === 440 && n === 8) expect(out.every((p) => p.label && p.bubble && !p.shortLabel), `${w}x${h} ${n}`).toBe(true);
    }
  });
});
