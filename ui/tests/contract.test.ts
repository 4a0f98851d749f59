// The contract's type expressions and the answer envelope: what a value must
// look like to pass, that every shape the contract names exists, and how a
// failed answer's kind reaches the views.
import { describe, expect, it } from "vitest";
import contract from "../src/contract.json";
import { conforms, parseType, schemaFault, type Shapes } from "../src/contract_schema";
import { answerError } from "../src/shell/core";
import { isNotFound } from "../src/bridge";

const shapes: Shapes = {
  rec: { id: "number", name: "?string", tag: "'a'|'b'", "note?": "string", items: "@item[]" },
  item: { k: "string" },
};
const rec = { id: 1, name: null, tag: "a", items: [{ k: "x" }] };

describe("type expressions", () => {
  it.each([
    ["string", "x", true],
    ["string", 1, false],
    ["number", 0, true],
    ["boolean", "true", false],
    ["null", null, true],
    ["null", 0, false],
    ["any", undefined, true],
    ["?number", null, true],
    ["?number", "1", false],
    ["'ours'|'none'", "none", true],
    ["'ours'|'none'", "Ours", false],
    ["string[]", ["a", "b"], true],
    ["string[]", ["a", 1], false],
    ["string[]", null, false],
    ["?string[]", null, true],
    ["number{}", { a: 1, b: 2 }, true],
    ["number{}", { a: "1" }, false],
    ["number{}", [1], false],
    ["@rec", rec, true],
    ["@rec", { ...rec, note: "n", extra: true }, true],
    ["@rec", { ...rec, note: 1 }, false],
    ["@rec", { ...rec, name: undefined }, false],
    ["@rec", { id: 1, tag: "a", items: [] }, false],
    ["@rec", { ...rec, items: [{ k: 1 }] }, false],
    ["@rec[]", [rec, rec], true],
  ] as [string, unknown, boolean][])("%s against %j is %s", (expr, value, want) => {
    expect(conforms(value, expr, shapes)).toBe(want);
  });

  it("says where a value misfits", () => {
    const why: string[] = [];
    conforms({ ...rec, items: [{ k: "x" }, { k: 2 }] }, "@rec", shapes, why);
    expect(why).toEqual(["value.items[1].k: 2 is not a string"]);
  });

  it("refuses what it cannot read", () => {
    for (const bad of ["str", "@", "'a'|b", "number[", "@rec{"]) expect(() => parseType(bad), bad).toThrow();
    expect(schemaFault(shapes, ["@missing"])).toBe("unknown shape @missing");
    expect(schemaFault({ a: { x: "@b" } }, [])).toBe("unknown shape @b");
  });

  it("holds the contract itself together", () => {
    const exprs = [
      ...Object.values(contract.commands).flatMap((c) => [c.result, ...Object.values(c.args as Record<string, string>)]),
      ...Object.values(contract.events).map((e) => e.payload),
    ];
    expect(schemaFault(contract.shapes, exprs)).toBeNull();
  });
});

describe("failed answers", () => {
  it("carry the back end's kind, or count as unavailable", () => {
    const cases: [unknown, string][] = [
      [{ ok: false, error: "Command x not found", kind: "notFound" }, "notFound"],
      [{ ok: false, error: "이미 끝난 요청이에요", kind: "conflict" }, "conflict"],
      [{ ok: false, error: "bad", kind: "invalid" }, "invalid"],
      [{ ok: false, error: "gone", kind: "unavailable" }, "unavailable"],
      [{ ok: false, error: "old back end" }, "unavailable"],
      [{ ok: false, error: "odd", kind: "teapot" }, "unavailable"],
    ];
    for (const [answer, kind] of cases) expect(answerError(answer as never).kind, JSON.stringify(answer)).toBe(kind);
    expect(answerError({ ok: false }).message).toBe("명령을 처리하지 못했어요");
  });

  it("tell a missing command by its kind, never by its text", () => {
    expect(isNotFound(answerError({ ok: false, error: "다른 말", kind: "notFound" }))).toBe(true);
    expect(isNotFound(answerError({ ok: false, error: "Command set_prefs not found", kind: "unavailable" }))).toBe(false);
    expect(isNotFound("Command set_prefs not found")).toBe(false);
  });
});
