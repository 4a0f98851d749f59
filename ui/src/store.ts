// The session list as the back end last sent it, shared by the views.
import type { Session, StatePayload } from "./types";

type Watcher = (list: Session[]) => void;
const watchers: Watcher[] = [];
let current: Session[] = [];
let version = 0;

// How many states have arrived; the first is what was already there at start.
export function stateVersion(): number {
  return version;
}

export function sessions(): Session[] {
  return current;
}

export function setState(payload: unknown): void {
  const list = (payload as StatePayload | null)?.adventurers;
  if (!Array.isArray(list)) return;
  current = list;
  version++;
  for (const w of watchers) w(current);
}

export function watchState(fn: Watcher): void {
  watchers.push(fn);
  fn(current);
}
