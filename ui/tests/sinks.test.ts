// Outside text reaches the page as text only: markup sinks are allowed in the
// sanitised renderers under src/render/ and nowhere else, and command and event
// names are spelled only in the contract.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, eventNames } from "../src/contract";
import { pageEventNames } from "../src/page_events";

const root = join(__dirname, "..");
const src = join(root, "src");

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : /\.(ts|js|html)$/.test(name) ? [p] : [];
  });
}

const sources = [...files(src), join(root, "index.html")];

describe("markup sinks", () => {
  it("finds none outside the sanitised renderers", () => {
    const sink = /\b(innerHTML|outerHTML|insertAdjacentHTML)\b|document\.write\b|createContextualFragment/;
    const offenders = sources
      .filter((f) => !relative(src, f).startsWith("render/"))
      .flatMap((f) =>
        readFileSync(f, "utf8")
          .split("\n")
          .map((line, i) => ({ f, i, line }))
          .filter(({ line }) => sink.test(line) && !line.trim().startsWith("//")),
      )
      .map(({ f, i, line }) => `${relative(root, f)}:${i + 1}: ${line.trim()}`);
    expect(offenders).toEqual([]);
  });

  it("has no inline script or handler attribute in the page", () => {
    const page = readFileSync(join(root, "index.html"), "utf8");
    expect(page).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    expect(page).not.toMatch(/\son[a-z]+=/i);
  });
});

describe("names", () => {
  it("spells command and event names only in the contract", () => {
    const literal = (name: string) => new RegExp(`["'\`]${name.replace(/[/:]/g, "\\$&")}["'\`]`);
    const checks = [...commandNames, ...eventNames].map((n) => ({ n, re: literal(n) }));
    const offenders: string[] = [];
    for (const f of files(src)) {
      if (f.endsWith("contract.json") || f.endsWith("contract.gen.ts")) continue;
      const text = readFileSync(f, "utf8");
      for (const { n, re } of checks) if (re.test(text)) offenders.push(`${relative(root, f)}: ${n}`);
    }
    expect(offenders).toEqual([]);
  });
});

describe("page events", () => {
  const code = files(src).filter((f) => !f.endsWith("page_events.ts") && !f.endsWith(".json"));
  const text = code.map((f) => readFileSync(f, "utf8")).join("\n");

  it("are named only in their module", () => {
    const offenders = code
      .filter((f) => !f.endsWith("contract.gen.ts"))
      .filter((f) => /["'`]rozid:(?!\/\/)/.test(readFileSync(f, "utf8")))
      .map((f) => relative(root, f));
    expect(offenders).toEqual([]);
  });

  it.each(pageEventNames)("%s has a sender and a listener", (name) => {
    expect(text).toMatch(new RegExp(`sendPage\\("${name}"`));
    expect(text).toMatch(new RegExp(`onPage\\("${name}"`));
  });
});
