// The one list of the back end's commands and events with their types. Every
// other module names a command or an event through C and E, so the names the
// UI sends can only be names the contract lists; the argument, result and
// payload types come from the same file (contract.gen.ts, written from
// contract.json at every build).
import contract from "./contract.json";
import { conforms as conformsTo, type Shapes } from "./contract_schema";
import type { CommandArgs, CommandResults, ErrorKind, EventPayloads } from "./contract.gen";

export type CommandName = keyof typeof contract.commands;
export type EventName = keyof typeof contract.events;
export type Args = Record<string, unknown>;
export type ArgsOf<N extends CommandName> = CommandArgs[N];
export type ResultOf<N extends CommandName> = CommandResults[N];
export type PayloadOf<N extends EventName> = EventPayloads[N];

export interface CommandSpec {
  // Each argument's key and type, in the order the back end reads them.
  args: Readonly<Record<string, string>>;
  result: string;
  // Only the keys given are sent (the preferences, the team's own settings).
  partial?: boolean;
}

export const commands: Readonly<Record<CommandName, CommandSpec>> = contract.commands;
export const events: Readonly<Record<EventName, { payload: string }>> = contract.events;
export const shapes: Shapes = contract.shapes;
// The kinds a failed answer names besides its text.
export const errorKinds = contract.errorKinds as readonly ErrorKind[];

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
  const keys = Object.keys(spec.args);
  for (const key of Object.keys(args)) {
    if (!keys.includes(key)) throw new Error(`${name}: unknown argument ${key}`);
  }
  if (spec.partial) return { ...args };
  const out: Args = {};
  for (const key of keys) out[key] = args[key] === undefined ? null : args[key];
  return out;
}

// True when `value` has the form the contract's type expression names; `why`
// collects the first misfit.
export function conforms(value: unknown, expr: string, why: string[] = []): boolean {
  return conformsTo(value, expr, shapes, why);
}
