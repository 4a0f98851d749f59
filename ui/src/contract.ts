// The one list of the back end's commands and events with their shapes. Every
// other module names a command or an event through C and E, so the names the
// UI sends can only be names the contract lists.
import contract from "./contract.json";

export type CommandName = keyof typeof contract.commands;
export type EventName = keyof typeof contract.events;
export type Args = Record<string, unknown>;

// A result or payload: null (nothing read), "any", a scalar type, or "@shape"
// ("@shape[]" for a list of them).
export type ShapeRef = string | null;

export interface CommandSpec {
  args: string[];
  result: ShapeRef;
  partial?: boolean;
}

export const commands: Readonly<Record<CommandName, CommandSpec>> = contract.commands;
export const events: Readonly<Record<EventName, { payload: ShapeRef }>> = contract.events;
export const shapes: Readonly<Record<string, string[]>> = contract.shapes;

export const commandNames = Object.keys(commands) as CommandName[];
export const eventNames = Object.keys(events) as EventName[];

export const C = Object.fromEntries(commandNames.map((n) => [n, n])) as { readonly [K in CommandName]: K };

type Camel<S extends string> = S extends `${infer A}-${infer B}` ? `${A}${Capitalize<Camel<B>>}` : S;
type EventKey<N extends string> = N extends `rozid://${infer R}`
  ? Camel<R>
  : N extends `chat://${infer R}`
    ? `chat${Capitalize<Camel<R>>}`
    : N extends `term://${infer R}`
      ? `term${Capitalize<Camel<R>>}`
      : never;

export function eventKey(name: string): string {
  const camel = (s: string) => s.replace(/-([a-z])/g, (_m, c: string) => c.toUpperCase());
  const [scheme, rest = ""] = name.split("://");
  const tail = camel(rest);
  return scheme === "rozid" ? tail : scheme + tail.charAt(0).toUpperCase() + tail.slice(1);
}

export const E = Object.fromEntries(eventNames.map((n) => [eventKey(n), n])) as {
  readonly [N in EventName as EventKey<N>]: N;
};

// The arguments as the back end reads them: every key of the command present
// (an absent optional value as null); a key the contract does not list is a
// fault of the caller and is refused before anything is sent.
export function normalizeArgs(name: CommandName, args: Args = {}): Args {
  const spec = commands[name];
  for (const key of Object.keys(args)) {
    if (!spec.args.includes(key)) throw new Error(`${name}: unknown argument ${key}`);
  }
  if (spec.partial) return { ...args };
  const out: Args = {};
  for (const key of spec.args) out[key] = args[key] === undefined ? null : args[key];
  return out;
}

// True when `value` has the form `ref` names; `why` collects the first misfit.
export function conforms(value: unknown, ref: ShapeRef, why: string[] = [], at = "value"): boolean {
  if (ref === null || ref === "any") return true;
  const fail = (msg: string) => {
    why.push(`${at}: ${msg}`);
    return false;
  };
  if (ref.endsWith("[]")) {
    if (!Array.isArray(value)) return fail("not a list");
    const inner = ref.slice(0, -2);
    return value.every((v, i) => conforms(v, inner, why, `${at}[${i}]`));
  }
  if (ref === "string" || ref === "number" || ref === "boolean") {
    return typeof value === ref || fail(`not a ${ref}`);
  }
  if (!ref.startsWith("@")) return fail(`unknown shape ${ref}`);
  const keys = shapes[ref.slice(1)];
  if (!keys) return fail(`unknown shape ${ref}`);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return fail("not an object");
  const rec = value as Record<string, unknown>;
  for (const entry of keys) {
    const [key, inner] = entry.split(":") as [string, string | undefined];
    if (!(key in rec)) return fail(`missing ${key}`);
    if (inner && rec[key] !== null && !conforms(rec[key], inner, why, `${at}.${key}`)) return false;
  }
  return true;
}
