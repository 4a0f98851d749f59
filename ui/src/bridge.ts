// The one object all back-end traffic goes through. Inside the app it posts
// commands to the bridge's /api/invoke and follows its one event socket;
// anywhere else (a preview server, a plain file) the demo back end answers.
import { C, type ArgsOf, type CommandName, type EventName, type PayloadOf, type ResultOf } from "./contract";
import type { ErrorKind } from "./contract.gen";

export type { ErrorKind };
export type Listener<N extends EventName = EventName> = (payload: PayloadOf<N>) => void;

// A command whose arguments may all be left out may be called without them.
export type ArgsParam<N extends CommandName> = Record<string, never> extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

export interface Bridge {
  readonly live: boolean;
  invoke<N extends CommandName>(name: N, ...args: ArgsParam<N>): Promise<ResultOf<N>>;
  listen<N extends EventName>(name: N, fn: Listener<N>): () => void;
  // Names the back end does not know (yet): their views stay empty.
  missing(name: CommandName): boolean;
}

// A refused command: the back end's text for the user and the kind of the
// failure, which is what the views branch on.
export class CommandError extends Error {
  constructor(
    message: string,
    readonly kind: ErrorKind,
  ) {
    super(message);
    this.name = "CommandError";
  }
}

// The back end has no command of that name (yet).
export function isNotFound(error: unknown): boolean {
  return error instanceof CommandError && error.kind === "notFound";
}

// The envelope of every answer of /api/invoke.
export interface Answer {
  ok: boolean;
  result?: unknown;
  error?: unknown;
  kind?: unknown;
}

// One call straight to the bridge; it counts as the shell only when the answer
// is the bridge's own envelope.
async function probe(): Promise<Answer | null> {
  if (location.protocol !== "http:" && location.protocol !== "https:") return null;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 4000);
  try {
    const res = await fetch(`/api/invoke/${C.get_state}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: "{}",
      credentials: "same-origin",
      signal: ctl.signal,
    });
    if (!res.ok || !(res.headers.get("content-type") ?? "").startsWith("application/json")) return null;
    const body = (await res.json()) as Answer;
    return typeof body === "object" && body !== null && typeof body.ok === "boolean" ? body : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export interface Connected {
  bridge: Bridge;
  // The first state, when the probe already brought it.
  firstState: unknown;
}

export async function connect(): Promise<Connected> {
  const first = await probe();
  if (first) {
    const [{ createInvoker }, { createEvents }] = await Promise.all([import("./shell/core"), import("./shell/event")]);
    const invoker = createInvoker();
    const eventsIn = createEvents(() => invoker.invoke(C.get_state));
    return {
      bridge: { live: true, invoke: invoker.invoke as Bridge["invoke"], missing: invoker.missing, listen: eventsIn.listen as Bridge["listen"] },
      firstState: first.ok ? first.result : null,
    };
  }
  const { createDemo } = await import("./demo");
  const themeParam = new URLSearchParams(location.search).get("theme");
  const demo = createDemo({ themeId: themeParam ?? undefined });
  return { bridge: demo, firstState: null };
}
