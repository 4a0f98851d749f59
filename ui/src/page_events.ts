// The page's own events: how one view asks another to open or do something,
// as a window event with a detail. Every event and the type of its detail are
// listed here and nowhere else spelled; each has a sender and a listener (a
// test holds both).
import type { Session } from "./types";

export interface TermOpenAsk {
  cwd: string;
  kind: string;
  resume?: string | null;
  account?: string | null;
}

// Open a new terminal, show one by id, or just show the panel.
export type TermAsk = { open: TermOpenAsk } | { id: number } | null;

export type WorkTab = "timeline" | "board" | "diary";

// The work journal on a tab, and on the timeline one session's lane.
export interface WorkAsk {
  tab: WorkTab;
  lane?: string | null;
}

// A session to open the conversation or the changes of. A past conversation
// or a terminal's session carries only what its list knows of it.
export type SessionAsk = Pick<Session, "id" | "agent" | "name" | "cwd"> & Partial<Session>;

export interface PageEvents {
  convo: SessionAsk;
  goto: Session;
  seen: string;
  review: SessionAsk;
  work: WorkAsk;
  term: TermAsk;
  termHidden: null;
  // A poster key: "r" and a request id, or "q" and a session id.
  poster: string;
  posterClose: null;
  ledger: null;
  vault: null;
  // True while motion is reduced.
  motion: boolean;
  // The settings, at a section when one is named.
  settings: string | null;
  themesOpen: null;
  // How many requests of other PCs wait for this one.
  remoteCount: number;
  prefsApplied: null;
  // The start guide; the tutorial, from its stored step when resume is set.
  guide: null;
  tutorial: { resume: boolean };
  teamOpen: null;
}

export type PageEvent = keyof PageEvents;

const names: { readonly [K in PageEvent]: string } = {
  convo: "rozid:convo",
  goto: "rozid:goto",
  seen: "rozid:seen",
  review: "rozid:review",
  work: "rozid:work",
  term: "rozid:term",
  termHidden: "rozid:term-hidden",
  poster: "rozid:poster",
  posterClose: "rozid:poster-close",
  ledger: "rozid:ledger",
  vault: "rozid:vault",
  motion: "rozid:motion",
  settings: "rozid:settings",
  themesOpen: "rozid:themes-open",
  remoteCount: "rozid:remote-count",
  prefsApplied: "rozid:prefs-applied",
  guide: "rozid:guide",
  tutorial: "rozid:tutorial",
  teamOpen: "rozid:team-open",
};

export const pageEventNames = Object.keys(names) as PageEvent[];

// The window event's own name.
export function pageEventName(event: PageEvent): string {
  return names[event];
}

type DetailArg<K extends PageEvent> = PageEvents[K] extends null ? [] : [detail: PageEvents[K]];

export function sendPage<K extends PageEvent>(event: K, ...detail: DetailArg<K>): void {
  window.dispatchEvent(new CustomEvent(names[event], { detail: detail.length ? detail[0] : null }));
}

// The detail comes as the sender gave it; events sent from outside the page's
// modules (the browser tests) are read the same way.
export function onPage<K extends PageEvent>(event: K, fn: (detail: PageEvents[K]) => void): () => void {
  const handler = (ev: Event) => fn((ev as CustomEvent<PageEvents[K]>).detail);
  window.addEventListener(names[event], handler);
  return () => window.removeEventListener(names[event], handler);
}
