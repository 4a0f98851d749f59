// What the room makes of a theme and of the session list: its colours and
// figures (the theme's usable values over the scene's defaults), one figure
// per session typed by agent with its bubble, the request the desk opens, and
// floor slots that stay inside the room.
import { describe, expect, it } from "vitest";
import { builtInThemes, type Theme } from "../src/terms";
import { validateTheme } from "../src/themes";
import { defaultLook, lookOf, sceneColorKeys } from "../src/scene/look";
import { figuresOf, oldestWaiting, roomLayout } from "../src/scene/model";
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

  it("keeps every floor slot inside the room, also for a crowd in a small hall", () => {
    for (const [w, h, n] of [[1000, 600, 30], [420, 300, 30], [200, 150, 3]] as const) {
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
