// The one object all back-end traffic goes through. Inside the app it posts
// commands to the bridge's /api/invoke and follows its one event socket;
// anywhere else (a preview server, a plain file) the demo back end answers.
import { C, type Args, type CommandName, type EventName } from "./contract";

export type Listener = (payload: unknown) => void;

export interface Bridge {
  readonly live: boolean;
  invoke<T = unknown>(name: CommandName, args?: Args): Promise<T>;
  listen(name: EventName, fn: Listener): () => void;
  // Names the back end does not know (yet): their views stay empty.
  missing(name: CommandName): boolean;
}

// The back end's answer to a name it has no command for.
export function isNotFound(name: string, error: unknown): boolean {
  return error === `Command ${name} not found`;
}

interface Answer {
  ok: boolean;
  result?: unknown;
  error?: unknown;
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
      bridge: { live: true, invoke: invoker.invoke, missing: invoker.missing, listen: eventsIn.listen },
      firstState: first.ok ? first.result : null,
    };
  }
  const { createDemo } = await import("./demo");
  const themeParam = new URLSearchParams(location.search).get("theme");
  const demo = createDemo({ themeId: themeParam ?? undefined });
  return { bridge: demo, firstState: null };
}
