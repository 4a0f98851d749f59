// Writes src/contract.gen.ts, the TypeScript form of src/contract.json: one
// interface per shape and the argument, result and payload types of every
// command and event. Run before every type check, build and test (the npm
// scripts' pre-steps); the file is rewritten only when it changes.
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseType, schemaFault, shapeKeys, type Shapes, type TypeExpr } from "../src/contract_schema";

interface Contract {
  errorKinds: string[];
  commands: Record<string, { args: Record<string, string>; result: string; partial?: boolean }>;
  events: Record<string, { payload: string }>;
  shapes: Shapes;
}

const src = join(__dirname, "..", "src");
const contract = JSON.parse(readFileSync(join(src, "contract.json"), "utf8")) as Contract;

const exprs = [
  ...Object.values(contract.commands).flatMap((c) => [c.result, ...Object.values(c.args)]),
  ...Object.values(contract.events).map((e) => e.payload),
];
const fault = schemaFault(contract.shapes, exprs);
if (fault) throw new Error(`contract.json: ${fault}`);

const typeName = (shape: string) => shape.charAt(0).toUpperCase() + shape.slice(1);

function ts(t: TypeExpr): string {
  switch (t.k) {
    case "any":
      return "unknown";
    case "string":
    case "number":
    case "boolean":
    case "null":
      return t.k;
    case "shape":
      return typeName(t.name);
    case "literal":
      return t.values.map((v) => JSON.stringify(v)).join(" | ");
    case "list": {
      const inner = ts(t.of);
      return inner.includes(" ") ? `(${inner})[]` : `${inner}[]`;
    }
    case "map":
      return `Record<string, ${ts(t.of)}>`;
    case "nullable":
      return `${ts(t.of)} | null`;
  }
}

const key = (k: string) => (/^[A-Za-z_]\w*$/.test(k) ? k : JSON.stringify(k));
const lines: string[] = [
  "// Written from contract.json by scripts/gen_contract.ts before every type",
  "// check, build and test; change the contract, never this file.",
  "",
];

for (const name of Object.keys(contract.shapes)) {
  lines.push(`export interface ${typeName(name)} {`);
  for (const k of shapeKeys(contract.shapes, name)) lines.push(`  ${key(k.key)}${k.optional ? "?" : ""}: ${ts(k.type)};`);
  lines.push("}", "");
}

// Arguments: a nullable one may be left out (it goes out as null); for a
// partial command every key may be left out and nothing is sent for it.
// What a failed command's answer says of its failure besides its text.
lines.push(`export type ErrorKind = ${contract.errorKinds.map((k) => JSON.stringify(k)).join(" | ")};`, "");

lines.push("export interface CommandArgs {");
for (const [name, c] of Object.entries(contract.commands)) {
  const args = Object.entries(c.args).map(([k, expr]) => {
    const t = parseType(expr);
    const optional = c.partial === true || t.k === "nullable";
    return `${key(k)}${optional ? "?" : ""}: ${ts(t)}`;
  });
  lines.push(`  ${name}: ${args.length ? `{ ${args.join("; ")} }` : "Record<string, never>"};`);
}
lines.push("}", "");

lines.push("export interface CommandResults {");
for (const [name, c] of Object.entries(contract.commands)) lines.push(`  ${name}: ${ts(parseType(c.result))};`);
lines.push("}", "");

lines.push("export interface EventPayloads {");
for (const [name, e] of Object.entries(contract.events)) lines.push(`  ${JSON.stringify(name)}: ${ts(parseType(e.payload))};`);
lines.push("}", "");

const out = join(src, "contract.gen.ts");
const text = lines.join("\n");
let old = "";
try {
  old = readFileSync(out, "utf8");
} catch {
  // first run
}
if (old !== text) {
  const tmp = `${out}.${process.pid}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, out);
}
