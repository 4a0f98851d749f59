// keepOrder against a small stand-in for a DOM list: the result is the wanted
// order whatever came before, and a row that went up costs one move.
import { describe, expect, it } from "vitest";
import { keepOrder } from "../src/dom";

class Row {
  parent: List | null = null;
  constructor(readonly name: string) {}
  get nextSibling(): Row | null {
    const kids = this.parent?.kids ?? [];
    return kids[kids.indexOf(this) + 1] ?? null;
  }
}

class List {
  kids: Row[] = [];
  moves = 0;
  get firstChild(): Row | null {
    return this.kids[0] ?? null;
  }
  insertBefore(n: Row, at: Row | null): void {
    this.moves++;
    if (n.parent) n.parent.kids.splice(n.parent.kids.indexOf(n), 1);
    n.parent = this;
    this.kids.splice(at ? this.kids.indexOf(at) : this.kids.length, 0, n);
  }
  removeChild(n: Row): void {
    this.moves++;
    this.kids.splice(this.kids.indexOf(n), 1);
    n.parent = null;
  }
}

describe("keepOrder", () => {
  const rows = Object.fromEntries("abcdefg".split("").map((k) => [k, new Row(k)])) as Record<string, Row>;
  const list = (names: string) => {
    const l = new List();
    for (const k of names) l.insertBefore(rows[k]!, null);
    l.moves = 0;
    return l;
  };

  it("ends in the wanted order with as few moves as the change needs", () => {
    const cases: [string, string, string, number][] = [
      ["unchanged", "abcde", "abcde", 0],
      ["one row up to the top", "abcde", "dabce", 1],
      ["a row gone from the middle", "abcde", "abde", 1],
      ["a new row at the top", "abcd", "eabcd", 1],
      ["a row replaced in place", "abcde", "abfde", 2],
      ["emptied", "abc", "", 3],
      ["filled", "", "abc", 3],
      ["reversed", "abcd", "dcba", 3],
    ];
    for (const [name, from, to, moves] of cases) {
      const l = list(from);
      keepOrder(l as unknown as HTMLElement, to.split("").filter(Boolean).map((k) => rows[k]!) as unknown as Node[]);
      expect(l.kids.map((r) => r.name).join(""), name).toBe(to);
      expect(l.moves, name).toBe(moves);
    }
  });
});
