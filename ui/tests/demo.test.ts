// The demo back end answers exactly the contract's commands, with the
// contract's shapes, so the preview cannot drift from the real back end.
import { describe, expect, it } from "vitest";
import { commandNames, commands, conforms, E, normalizeArgs, type CommandName } from "../src/contract";
import { createDemo } from "../src/demo";

// Sample arguments by key where they fit the argument's type; anything else
// gets a plain value of its type (null for an optional one).
const samples: Record<string, unknown> = { reqId: 101, decision: "allow", sessionId: "demo-1", range: "today", on: true, id: 1, name: "a.png" };

function plain(type: string): unknown {
  if (type.startsWith("?")) return null;
  if (type.endsWith("[]")) return [];
  if (type.endsWith("{}")) return {};
  if (type.startsWith("'")) return type.split("|")[0]!.slice(1, -1);
  return { string: "demo", number: 1, boolean: true }[type] ?? null;
}

function argsFor(name: CommandName) {
  return Object.fromEntries(
    Object.entries(commands[name].args).map(([k, type]) => [k, k in samples && conforms(samples[k], type) ? samples[k] : plain(type)]),
  );
}

describe("demo back end", () => {
  it.each(commandNames)("answers %s in the contract's shape", async (name) => {
    const demo = createDemo({ now: () => 1_800_000_000_000 });
    const spec = commands[name];
    const args = spec.partial ? {} : argsFor(name);
    const result = await demo.invoke(name, args);
    const why: string[] = [];
    expect(conforms(result, spec.result, why), why.join("; ")).toBe(true);
    if (spec.result.endsWith("[]")) expect((result as unknown[]).length).toBeGreaterThan(0);
  });

  it("holds requests, a question and several sessions", async () => {
    const demo = createDemo();
    const state = (await demo.invoke(commandNames.find((n) => n === "get_state")!)) as { adventurers: { pending: unknown[]; question: unknown }[] };
    expect(state.adventurers.length).toBeGreaterThanOrEqual(3);
    expect(state.adventurers.some((s) => s.pending.length > 0)).toBe(true);
    expect(state.adventurers.some((s) => s.question)).toBe(true);
  });

  it("sends the new state after a decision", async () => {
    const demo = createDemo();
    const seen: unknown[] = [];
    demo.listen(E.state, (p) => seen.push(p));
    await demo.invoke("decide", { reqId: 101, decision: "deny" });
    await Promise.resolve();
    const last = seen[seen.length - 1] as { adventurers: { pending: { reqId: number }[] }[] };
    expect(last.adventurers.flatMap((s) => s.pending).some((p) => p.reqId === 101)).toBe(false);
  });

  it("refuses arguments the contract does not list and a name it does not know", async () => {
    const demo = createDemo();
    expect(() => normalizeArgs("decide", { reqId: 1, decision: "allow", extra: 1 })).toThrow(/extra/);
    await expect(demo.invoke("nope" as CommandName)).rejects.toMatchObject({ message: "Command nope not found", kind: "notFound" });
  });

  it("sends every listed key, absent optional ones as null", () => {
    expect(normalizeArgs("session_type", { sessionId: "s", text: "hi" })).toEqual({ sessionId: "s", text: "hi", key: null });
    expect(normalizeArgs("set_prefs", { quietMinutes: 30 })).toEqual({ quietMinutes: 30 });
  });
});
