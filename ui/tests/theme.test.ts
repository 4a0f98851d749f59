// Theme texts as the page reads them: the refusals, the effective theme built
// from a partial or sloppy text, the copy of the active theme, the choice at
// start; and what the room makes of the session list.
import { describe, expect, it } from "vitest";
import {
  builtInThemes, copyTheme, MAX_THEME_CHARS, problemsLine, readThemes, refusal, resolveTheme, validateTheme, type Theme,
} from "../src/theme";
import { courtTerms, rozidTerms, termKeys } from "../src/terms";
import { figuresOf, oldestWaiting, roomLayout } from "../src/scene/model";
import type { Session } from "../src/types";

const doc = (extra: Record<string, unknown> = {}) => JSON.stringify({ schema: 1, id: "night-hall", name: "밤의 홀", ...extra });

// A valid text padded with blanks inside the object to exactly n characters.
function sized(n: number): string {
  const base = doc();
  return base.slice(0, -1) + " ".repeat(n - base.length) + "}";
}

function ok(raw: string): Theme {
  const r = validateTheme(raw);
  if (!r.ok) throw new Error(`refused: ${r.error}`);
  return r.theme;
}

describe("theme refusals", () => {
  const cases: [string, string, string][] = [
    ["one character over the size", sized(MAX_THEME_CHARS + 1), refusal.tooBig],
    ["<script anywhere", doc({ description: "<SCRIPT>x</script>" }), refusal.code],
    ["javascript: in a value", doc({ terms: { app: "JavaScript:alert(1)" } }), refusal.code],
    ["onerror= in a term", doc({ terms: { approve: "<img src=x onerror=alert(1)>" } }), refusal.code],
    ["OnLoad= in a free key", doc({ x: "OnLoad=go()" }), refusal.code],
    ["onload= inside a key name", '{"schema":1,"id":"ab","name":"n","onload=":1}', refusal.code],
    ["not JSON", "{schema: 1,", refusal.notJson],
    ["an empty text", "", refusal.notJson],
    ["an array", JSON.stringify([{ schema: 1, id: "ab", name: "n" }]), refusal.notObject],
    ["a string", '"theme"', refusal.notObject],
    ["null", "null", refusal.notObject],
    ["no schema", JSON.stringify({ id: "ab", name: "n" }), refusal.schema],
    ["schema as a string", doc({ schema: "1" }), refusal.schema],
    ["schema 2", doc({ schema: 2 }), refusal.schema],
    ["a one-character id", doc({ id: "a" }), refusal.id],
    ["an id of Hangul with one letter", doc({ id: "밤a" }), refusal.id],
    ["an id that is a number", doc({ id: 12345 }), refusal.id],
    ["no id", JSON.stringify({ schema: 1, name: "n" }), refusal.id],
    ["the guild hall's id", doc({ id: "fantasy-rozid" }), refusal.builtInId],
    ["the court's id behind stray characters", doc({ id: "joseon-court!!" }), refusal.builtInId],
    ["no name", JSON.stringify({ schema: 1, id: "ab" }), refusal.name],
    ["a name of blanks", doc({ name: "   \t " }), refusal.name],
    ["a name that is a number", doc({ name: 7 }), refusal.name],
  ];
  it.each(cases)("refuses %s", (_what, raw, error) => {
    expect(validateTheme(raw)).toEqual({ ok: false, error });
  });

  it("takes a text of exactly the limit, and the limit counts characters", () => {
    expect(ok(sized(MAX_THEME_CHARS)).id).toBe("night-hall");
    // Hangul is one character but three bytes: the page counts characters.
    const hangul = doc({ description: "가".repeat(MAX_THEME_CHARS - doc().length - 20) });
    expect(hangul.length).toBeLessThanOrEqual(MAX_THEME_CHARS);
    expect(validateTheme(hangul).ok).toBe(true);
  });

  it("keeps a term that only looks like markup, as its text", () => {
    const th = ok(doc({ terms: { approve: "<img onerror>" } }));
    expect(th.terms.approve).toBe("<img onerror>");
  });
});

describe("effective theme", () => {
  it("fills everything a minimal text leaves out from its scene", () => {
    const hall = ok(doc());
    expect(hall).toMatchObject({ id: "night-hall", name: "밤의 홀", scene: "rozid-hall", poster: "bounty", builtIn: false });
    expect(hall.terms).toEqual(rozidTerms);
    expect(hall.displayFont).toBe(builtInThemes[0]!.displayFont);
    const court = ok(doc({ scene: "joseon-court" }));
    expect(court).toMatchObject({ scene: "joseon-court", poster: "scroll" });
    expect(court.terms).toEqual(courtTerms);
    expect(court.palette).toEqual(builtInThemes[1]!.palette);
    expect(ok(doc({ scene: "moon-base" })).scene).toBe("rozid-hall");
  });

  it("filters and cuts the id, name, author, description and terms", () => {
    const th = ok(
      doc({
        id: `My Theme! ${"x".repeat(60)}`,
        name: `  ${"이".repeat(50)}  `,
        author: "a".repeat(50),
        description: "d".repeat(250),
        terms: { approve: "윤허", deny: "   ", request: "r".repeat(70), nope: "ignored", hall: 5 },
      }),
    );
    expect(th.id).toBe(`MyTheme${"x".repeat(33)}`);
    expect(th.name).toBe("이".repeat(40));
    expect(th.author).toHaveLength(40);
    expect(th.description).toHaveLength(200);
    expect(th.terms.approve).toBe("윤허");
    expect(th.terms.deny).toBe(rozidTerms.deny);
    expect(th.terms.request).toBe("r".repeat(60));
    expect(th.terms.hall).toBe(rozidTerms.hall);
    expect(Object.keys(th.terms)).toHaveLength(45);
  });

  it("takes only well-formed colours, figures, sprites and fonts", () => {
    const th = ok(
      doc({
        poster: "scroll",
        palette: { ink: "#112233", wood: "red", gold: "#12345", seal: "#ABCDEF" },
        sceneColors: { wall: "#000000", floor: "url(x)" },
        agents: { gemini: "archer", "Bad Name": "knight", aider: "knight", codex: "dragon" },
        sprites: {
          wizard: Array(14).fill("w".repeat(16)),
          knight: Array(13).fill("k".repeat(16)),
          archer: [...Array(13).fill(".".repeat(16)), "a#aaaaaaaaaaaaaa"],
          colors: { w: "#ffffff", ab: "#000000", "#": "#000000" },
          tints: ["#010101", "nope", ...Array(20).fill("#020202")],
        },
        displayFont: `"Nanum Gothic", 나눔고딕, sans-serif`,
      }),
    );
    const base = builtInThemes[0]!;
    expect(th.poster).toBe("scroll");
    expect(th.palette).toMatchObject({ ink: "#112233", wood: base.palette.wood, gold: base.palette.gold, seal: "#ABCDEF" });
    expect(th.sceneColors).toMatchObject({ wall: "#000000", floor: base.sceneColors.floor });
    expect(th.agents).toEqual({ claude: "wizard", codex: "archer", gemini: "archer", aider: "knight" });
    expect(th.sprites.wizard[0]).toBe("w".repeat(16));
    expect(th.sprites.knight).toEqual(base.sprites.knight);
    expect(th.sprites.archer).toEqual(base.sprites.archer);
    expect(th.sprites.colors.w).toBe("#ffffff");
    expect(th.sprites.colors).not.toHaveProperty("ab");
    expect(th.sprites.tints).toHaveLength(16);
    expect(th.displayFont).toBe(`"Nanum Gothic", 나눔고딕, sans-serif`);
    for (const font of ["x; background: url(evil)", "a}b", "f".repeat(121), ""]) {
      expect(ok(doc({ displayFont: font })).displayFont).toBe(base.displayFont);
    }
  });

  it("ships built-in figures of 14 rows of 16 with a colour for every mark", () => {
    for (const th of builtInThemes) {
      for (const f of ["wizard", "knight", "archer", "master"] as const) {
        const rows = th.sprites[f];
        expect(rows).toHaveLength(14);
        for (const row of rows) expect(row).toMatch(/^[.a-zA-Z0-9]{16}$/);
        const marks = new Set(rows.join("").replace(/\./g, ""));
        for (const m of marks) expect(th.sprites.colors[m], `${th.id} ${f} ${m}`).toMatch(/^#[0-9a-f]{6}$/i);
      }
      expect(Object.keys(th.terms).sort()).toEqual([...termKeys].sort());
    }
  });
});

describe("choosing and copying", () => {
  const stored = readThemes([doc(), doc({ id: "x" }), 42, doc({ id: "night-hall", name: "둘째" }), "<script>"]);

  it("splits stored texts into themes and refusals", () => {
    expect(stored.valid.map((t) => t.name)).toEqual(["밤의 홀", "둘째"]);
    expect(stored.problems).toEqual([refusal.id, refusal.notJson, refusal.code]);
    expect(problemsLine(stored.problems)).toBe(`읽지 못한 테마 3개: ${refusal.id} / ${refusal.notJson} / ${refusal.code}`);
    expect(readThemes(null)).toEqual({ valid: [], problems: [] });
  });

  it("takes the built-in theme, else the first stored one of that id, else the guild hall", () => {
    expect(resolveTheme("joseon-court", stored.valid).id).toBe("joseon-court");
    expect(resolveTheme("night-hall", stored.valid).name).toBe("밤의 홀");
    for (const id of ["gone-theme", "", null, 3]) expect(resolveTheme(id, stored.valid).id).toBe("fantasy-rozid");
  });

  it("copies a built-in theme under its own id and name with no author", () => {
    const court = builtInThemes[1]!;
    const text = copyTheme(court);
    expect(text.split("\n")[1]).toBe('  "schema": 1,');
    const parsed = JSON.parse(text);
    expect(parsed).toMatchObject({ schema: 1, id: "joseon-court-my", name: "조선 어전 (내 것)", author: "", scene: "joseon-court", poster: "scroll" });
    // The copy is a theme the page takes back as it is.
    const back = ok(text);
    expect(back.terms).toEqual(court.terms);
    expect(back.palette).toEqual(court.palette);
    expect(back.sprites).toEqual(court.sprites);
    expect(back.displayFont).toBe(court.displayFont);
  });

  it("copies a stored theme under its own id, name and author", () => {
    const th = ok(doc({ author: "나" }));
    expect(JSON.parse(copyTheme(th))).toMatchObject({ id: "night-hall", name: "밤의 홀", author: "나" });
  });
});

const session = (over: Partial<Session>): Session => ({
  id: "s", agent: "claude", name: "일", cwd: "/w/p", status: "idle", updated: 0, pending: [], ...over,
});

describe("room model", () => {
  it("gives one figure per session, typed by agent through the theme", () => {
    const list = [
      session({ id: "a", agent: "claude" }),
      session({ id: "b", agent: "codex" }),
      session({ id: "c", agent: "gemini" }),
      session({ id: "d", agent: "aider" }),
      session({ id: "e", agent: "claude", status: "leaving" }),
    ];
    expect(figuresOf(list, builtInThemes[0]!).map((f) => [f.id, f.figure])).toEqual([["a", "wizard"], ["b", "archer"], ["c", "knight"], ["d", "wizard"]]);
    const custom = ok(doc({ agents: { claude: "knight" } }));
    expect(figuresOf(list.slice(0, 1), custom)[0]!.figure).toBe("knight");
  });

  it("says what the session is doing", () => {
    const says = (s: Partial<Session>) => figuresOf([session(s)], builtInThemes[0]!)[0]!.say;
    const pending = [{ reqId: 1, tool: "Bash", summary: "", since: 1, risks: [] }];
    const question = { text: "?", options: [], reqId: 2, since: 1 };
    expect(says({ status: "awaiting", pending })).toBe("sayAwaiting");
    expect(says({ status: "awaiting", question })).toBe("sayAsk");
    expect(says({ status: "questing" })).toBe("sayQuesting");
    expect(says({ status: "returned" })).toBe("sayDone");
    expect(says({ status: "injured" })).toBe("sayHurt");
    expect(says({ status: "entering" })).toBe("sayHello");
    expect(says({ status: "idle" })).toBeNull();
    expect(figuresOf([session({ contextPct: 250 })], builtInThemes[0]!)[0]!.context).toBe(1);
  });

  it("finds the request or question that waited longest", () => {
    const p = (reqId: number, since: number) => ({ reqId, tool: "Bash", summary: "", since, risks: [] });
    const list = [
      session({ id: "a", pending: [p(7, 300), p(8, 200)] }),
      session({ id: "b", question: { text: "?", options: [], reqId: 9, since: 250 } }),
    ];
    expect(oldestWaiting(list)?.key).toBe("r8");
    expect(oldestWaiting([list[1]!])?.key).toBe("qb");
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
