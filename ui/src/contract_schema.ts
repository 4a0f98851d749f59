// The type expressions of contract.json, read once into a tree: the build
// turns them into TypeScript types (scripts/gen_contract.ts) and the tests
// hold the demo's and the real back end's values against them (conforms).
//
//   string | number | boolean | null | any   the JSON kinds ("any": unchecked)
//   @name                                    a record of the contract's shapes
//   'a'|'b'                                  one of these strings
//   T[]                                      a list of T
//   T{}                                      an object of T by any key
//   ?T                                       T or null
//
// A shape maps each key to its type; a key written "name?" may be left out.

export type TypeExpr =
  | { k: "string" | "number" | "boolean" | "null" | "any" }
  | { k: "shape"; name: string }
  | { k: "literal"; values: string[] }
  | { k: "list"; of: TypeExpr }
  | { k: "map"; of: TypeExpr }
  | { k: "nullable"; of: TypeExpr };

export type Shapes = Readonly<Record<string, Readonly<Record<string, string>>>>;

const scalars = new Set(["string", "number", "boolean", "null", "any"]);

export function parseType(text: string): TypeExpr {
  if (text.startsWith("?")) return { k: "nullable", of: parseType(text.slice(1)) };
  if (text.endsWith("[]")) return { k: "list", of: parseType(text.slice(0, -2)) };
  if (text.endsWith("{}")) return { k: "map", of: parseType(text.slice(0, -2)) };
  if (/^@[A-Za-z]\w*$/.test(text)) return { k: "shape", name: text.slice(1) };
  if (text.startsWith("'")) {
    const values = text.split("|").map((v) => {
      const m = /^'([^']*)'$/.exec(v);
      if (!m) throw new Error(`bad literal ${v} in ${text}`);
      return m[1]!;
    });
    return { k: "literal", values };
  }
  if (scalars.has(text)) return { k: text as "string" };
  throw new Error(`unknown type ${text}`);
}

// A shape's keys: the name, whether it may be absent, and its type.
export function shapeKeys(shapes: Shapes, name: string): { key: string; optional: boolean; type: TypeExpr }[] {
  const shape = shapes[name];
  if (!shape) throw new Error(`unknown shape @${name}`);
  return Object.entries(shape).map(([raw, type]) => ({
    key: raw.endsWith("?") ? raw.slice(0, -1) : raw,
    optional: raw.endsWith("?"),
    type: parseType(type),
  }));
}

// Every shape named anywhere exists and every expression parses; the first
// fault as text, or null.
export function schemaFault(shapes: Shapes, exprs: string[]): string | null {
  const refs = (t: TypeExpr): string[] =>
    t.k === "shape" ? [t.name] : t.k === "list" || t.k === "map" || t.k === "nullable" ? refs(t.of) : [];
  try {
    const all = [...exprs.map(parseType), ...Object.keys(shapes).flatMap((n) => shapeKeys(shapes, n).map((k) => k.type))];
    for (const t of all) for (const r of refs(t)) if (!shapes[r]) return `unknown shape @${r}`;
  } catch (err) {
    return (err as Error).message;
  }
  return null;
}

// True when `value` has the form of `expr`; `why` collects the misfit.
// Keys a record has beyond its shape are allowed: the shape lists what the
// page reads.
export function conforms(value: unknown, expr: string | TypeExpr, shapes: Shapes, why: string[] = [], at = "value"): boolean {
  const t = typeof expr === "string" ? parseType(expr) : expr;
  const fail = (msg: string) => {
    why.push(`${at}: ${msg}`);
    return false;
  };
  switch (t.k) {
    case "any":
      return true;
    case "null":
      return value === null || fail(`${JSON.stringify(value)} is not null`);
    case "string":
    case "number":
    case "boolean":
      return typeof value === t.k || fail(`${JSON.stringify(value)} is not a ${t.k}`);
    case "literal":
      return (typeof value === "string" && t.values.includes(value)) || fail(`${JSON.stringify(value)} is not one of ${t.values.join(", ")}`);
    case "nullable":
      return value === null || conforms(value, t.of, shapes, why, at);
    case "list":
      if (!Array.isArray(value)) return fail("not a list");
      return value.every((v, i) => conforms(v, t.of, shapes, why, `${at}[${i}]`));
    case "map":
      if (typeof value !== "object" || value === null || Array.isArray(value)) return fail("not an object");
      return Object.entries(value).every(([k, v]) => conforms(v, t.of, shapes, why, `${at}.${k}`));
    case "shape": {
      if (typeof value !== "object" || value === null || Array.isArray(value)) return fail(`not an object (@${t.name})`);
      const rec = value as Record<string, unknown>;
      for (const { key, optional, type } of shapeKeys(shapes, t.name)) {
        if (!(key in rec)) {
          if (optional) continue;
          return fail(`missing ${key} (@${t.name})`);
        }
        if (!conforms(rec[key], type, shapes, why, `${at}.${key}`)) return false;
      }
      return true;
    }
  }
}
