// What the conversation window holds while one conversation is open: the
// session, how input reaches it, the last known size of its record, the tab,
// the attachments waiting to be sent and the chat's busy flag. The rendering
// modules read it; the window's entry module changes it.
import type { Encoded } from "../images";
import type { SessionAsk } from "../page_events";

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
  readChats(list: readonly { sid: string; busy: boolean }[]): void {
    const s = this.current;
    if (!s) return;
    this.chatBusy = !!list.find((c) => c.sid === s.id)?.busy;
  }
}
