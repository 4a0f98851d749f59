// What the conversation window holds while one conversation is open: the
// session, how input reaches it, the last known size of its record, the tab,
// the attachments waiting to be sent and the chat's busy flag. The rendering
// modules read it; the window's entry module changes it.
import type { Encoded } from "../images";
import type { SessionAsk } from "../page_events";
import type { TranscriptMessage } from "../types";

export type InputRoute = "chat" | "terminal" | "console" | "remote" | "none";

export function inputRoute(s: SessionAsk): InputRoute {
  if (s.remote) return "remote";
  if (s.chat !== null && s.chat !== undefined) return "chat";
  if (s.term !== null && s.term !== undefined) return "terminal";
  if (s.canType) return "console";
  return "none";
}

export function emptyText(s: SessionAsk, error: string): string {
  if (s.agent !== "claude" && s.agent !== "codex") return "이 에이전트의 대화 보기는 아직 준비 중이에요 — 결재·상태·비용은 그대로 보여요.";
  if (inputRoute(s) === "chat") return "아래에 첫 말을 적어 보내면 여기에 대화가 쌓여요.";
  return error;
}

export type ConvoTab = "messages" | "graph" | "changes";

// A message the user sent that the record does not show yet.
export interface Echo {
  id: number;
  text: string;
  // When it was sent (this page's clock) and how many messages the record
  // held then.
  at: number;
  seen: number;
  node?: HTMLElement;
}

// How far the record's time of a message may lie before the moment it was
// sent: the record is written by the agent, on another PC for a session of
// the room, whose clock may differ a little.
const CLOCK_SLACK_MS = 30_000;
// The record may shorten a long message; its start is enough to know it.
const MATCH_CHARS = 120;

const squeeze = (s: string) => s.replace(/\s+/g, " ").trim();

// The echoes the record does not hold yet. Each of the user's messages in the
// record that came after an echo was sent and starts with its words takes
// that echo away, one message for one echo, in the order they were sent. A
// message without a time counts as new when it lies beyond what the record
// held at the send.
export function unconfirmed(echoes: readonly Echo[], messages: readonly TranscriptMessage[]): Echo[] {
  const used = new Set<number>();
  return echoes.filter((e) => {
    const want = squeeze(e.text).slice(0, MATCH_CHARS);
    const hit = messages.findIndex((m, i) => {
      if (used.has(i) || m.role !== "user" || m.kind !== "text") return false;
      const fresh = m.ts ? m.ts >= e.at - CLOCK_SLACK_MS : i >= e.seen;
      return fresh && squeeze(m.text).startsWith(want);
    });
    if (hit < 0) return true;
    used.add(hit);
    return false;
  });
}

// The working sign: the chat's own activity, else a plain line.
export function workingText(activity: string | null | undefined): string {
  return `${activity?.trim() || "일하는 중"}…`;
}

export interface Attachment {
  kind: "image" | "file";
  name: string;
  image?: Encoded;
  path?: string;
}

export class ConvoState {
  current: SessionAsk | null = null;
  knownSize: number | null = null;
  tab: ConvoTab = "messages";
  attachments: Attachment[] = [];
  chatBusy = false;
  chatActivity: string | null = null;
  // A message went out and the agent has not shown it took it up yet.
  turnSent = 0;
  // When "대화 끝내기" was first pressed while the chat worked.
  closeArmed = 0;
  // Counts the conversations opened and left, for work that outlives a visit.
  visits = 0;
  private seq = 0;

  open(s: SessionAsk): void {
    this.current = s;
    this.knownSize = null;
    this.attachments = [];
    this.tab = "messages";
    this.chatBusy = false;
    this.chatActivity = null;
    this.turnSent = 0;
  }

  // Leaves the open conversation (nothing once none is open): the one left.
  leave(): SessionAsk | null {
    const was = this.current;
    this.current = null;
    this.seq++;
    this.visits++;
    return was;
  }

  // One load for the open conversation: the check tells whether its answer
  // is still wanted (nothing else was loaded or opened since).
  load(): () => boolean {
    const mine = ++this.seq;
    const s = this.current;
    return () => mine === this.seq && s !== null && this.current === s;
  }

  // The chat list as the back end announced it.
  readChats(list: readonly { sid: string; busy: boolean; activity?: string | null }[]): void {
    const s = this.current;
    if (!s) return;
    const chat = list.find((c) => c.sid === s.id);
    this.chatBusy = !!chat?.busy;
    this.chatActivity = chat?.activity ?? null;
    if (this.chatBusy) this.turnSent = 0;
  }
}
