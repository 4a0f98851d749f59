// Theme texts: what is refused and why, and what the effective theme takes
// from a text that passes.
import { describe, expect, it } from "vitest";
import { copyThemeText, filterThemeId, refusals, validateTheme } from "../src/themes";
import { builtInThemes, courtTerms, pickTheme, rozidTerms } from "../src/terms";

const doc = (over: Record<string, unknown> = {}) => JSON.stringify({ schema: 1, id: "night-hall", name: "밤의 길드", ...over });
const refusal = (raw: string) => {
  const r = validateTheme(raw);
  return r.ok ? null : r.error;
};

describe("theme refusals", () => {
  it.each([
    ["262,145 characters", doc({ description: "x".repeat(262_145) }), refusals.tooBig],
    ["a <script> anywhere", doc({ terms: { hall: "<SCRIPT>" } }), refusals.code],
    ["javascript: in a value", doc({ author: "JavaScript:alert(1)" }), refusals.code],
    ["onerror= in a key", JSON.stringify({ schema: 1, id: "ab", name: "n", "onerror=": 1 }), refusals.code],
    ["onload=", doc({ name: "<body onload=x>" }), refusals.code],
    ["not JSON", "{schema: 1,", refusals.notJson],
    ["an array", JSON.stringify([{ schema: 1, id: "ab", name: "n" }]), refusals.notObject],
    ["null", "null", refusals.notObject],
    ["a string", '"theme"', refusals.notObject],
    ["no schema", JSON.stringify({ id: "ab", name: "n" }), refusals.schema],
    ["schema 2", doc({ schema: 2 }), refusals.schema],
    ["schema \"1\"", doc({ schema: "1" }), refusals.schema],
    ["a one-character id", doc({ id: "a" }), refusals.id],
    ["an id of symbols only", doc({ id: "!!!@@@" }), refusals.id],
    ["no id", JSON.stringify({ schema: 1, name: "n" }), refusals.id],
    ["the hall's id", doc({ id: "fantasy-rozid" }), refusals.builtIn],
    ["the court's id after filtering", doc({ id: "joseon-court!" }), refusals.builtIn],
    ["no name", JSON.stringify({ schema: 1, id: "ab" }), refusals.name],
    ["a blank name", doc({ name: "   " }), refusals.name],
  ])("%s", (_what, raw, error) => {
    expect(refusal(raw)).toBe(error);
  });

  it("takes a text of exactly 262,144 characters", () => {
    const base = doc({ description: "" });
    const raw = base.replace('"description":""', `"description":"${"x".repeat(262_144 - base.length)}"`);
    expect(raw.length).toBe(262_144);
    expect(refusal(raw)).toBeNull();
  });
});

describe("the effective theme", () => {
  it("filters and cuts the id and the texts", () => {
    expect(filterThemeId("밤-hall_01!")).toBe("-hall_01");
    expect(filterThemeId("a".repeat(50))).toHaveLength(40);
    const r = validateTheme(doc({ id: "my theme!", name: `  ${"이".repeat(50)}  `, author: "a".repeat(50), description: "d".repeat(250) }));
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.theme.id).toBe("mytheme");
    expect(Array.from(r.theme.name)).toHaveLength(40);
    expect(r.theme.author).toHaveLength(40);
    expect(r.theme.description).toHaveLength(200);
  });

  it("fills in the scene's defaults and keeps only usable values", () => {
    const r = validateTheme(
      doc({
        scene: "joseon-court",
        poster: "poster",
        terms: { approve: "윤허", deny: "   ", hall: 5, bogus: "x", request: "가".repeat(70) },
        palette: { gold: "#123456", seal: "red", ink: "#12345" },
        agents: { claude: "knight", Bad: "wizard", gemini: "dragon", "a-b_1": "archer" },
        displayFont: "\"Nanum Gothic\", 나눔고딕, sans-serif",
      }),
    );
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    const t = r.theme;
    expect(t.scene).toBe("joseon-court");
    expect(t.poster).toBe("scroll");
    expect(t.terms.approve).toBe("윤허");
    expect(t.terms.deny).toBe(courtTerms.deny);
    expect(t.terms.hall).toBe(courtTerms.hall);
    expect(Array.from(t.terms.request)).toHaveLength(60);
    expect(t.palette.gold).toBe("#123456");
    expect(t.palette.seal).toBe(builtInThemes[1]!.palette.seal);
    expect(t.palette.ink).toBe(builtInThemes[1]!.palette.ink);
    expect(t.agents).toEqual({ claude: "knight", codex: "archer", gemini: "knight", "a-b_1": "archer" });
    expect(t.displayFont).toBe("\"Nanum Gothic\", 나눔고딕, sans-serif");
  });

  it("falls back to the scene's font for anything outside the allowed characters", () => {
    for (const font of ["x; background:url(a)", "a".repeat(121), "f(o)"]) {
      const r = validateTheme(doc({ displayFont: font }));
      expect(r.ok && r.theme.displayFont).toBe(builtInThemes[0]!.displayFont);
    }
  });

  it("keeps a term with markup as its text", () => {
    const r = validateTheme(doc({ terms: { approve: "<img src=x onerror>" } }));
    expect(r.ok && r.theme.terms.approve).toBe("<img src=x onerror>");
  });

  it("copies a built-in theme under an id and name of its own", () => {
    const copy = JSON.parse(copyThemeText(builtInThemes[1]!));
    expect(copy).toMatchObject({ schema: 1, id: "joseon-court-my", name: "조선 어전 (내 것)", author: "", scene: "joseon-court", poster: "scroll" });
    expect(copy.terms).toEqual(courtTerms);
    expect(copyThemeText(builtInThemes[0]!)).toContain('\n  "id": "fantasy-rozid-my",');
    const again = validateTheme(copyThemeText(builtInThemes[1]!));
    expect(again.ok && again.theme.id).toBe("joseon-court-my");
  });

  it("picks a stored theme by id and falls back to the hall", () => {
    const r = validateTheme(doc());
    const stored = r.ok ? [r.theme] : [];
    expect(pickTheme("night-hall", stored).id).toBe("night-hall");
    expect(pickTheme("joseon-court", stored).id).toBe("joseon-court");
    expect(pickTheme("gone", stored).terms).toEqual(rozidTerms);
  });
});
