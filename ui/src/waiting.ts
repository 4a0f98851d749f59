// What waits for the user, in the order it is answered: held requests oldest
// first, then questions, and the rules that keep a key press from landing on
// something that appeared under the finger a moment ago.
import type { Pending, Question, Session } from "./types";

export interface HeldRequest {
  session: Session;
  req: Pending;
}

export interface OpenQuestion {
  session: Session;
  question: Question;
}

export function heldRequests(list: Session[]): HeldRequest[] {
  const out: HeldRequest[] = [];
  for (const s of list) for (const req of s.pending ?? []) out.push({ session: s, req });
  return out.sort((a, b) => a.req.since - b.req.since || a.req.reqId - b.req.reqId);
}

// Questions that can be answered here (a question without a request id waits
// in the agent's own terminal).
export function openQuestions(list: Session[]): OpenQuestion[] {
  return list
    .filter((s) => s.question && typeof s.question.reqId === "number")
    .map((s) => ({ session: s, question: s.question as Question }))
    .sort((a, b) => a.question.since - b.question.since);
}

// Sessions that wait in their own terminal with nothing held here.
export function terminalWaits(list: Session[]): Session[] {
  return list.filter((s) => s.terminalWait && (s.pending ?? []).length === 0 && !(s.question && typeof s.question.reqId === "number"));
}

const hotWords = ["삭제", "관리자", "되돌리기", "올림"];

export function isHotRisk(label: string): boolean {
  return hotWords.some((w) => label.includes(w));
}

export function isHot(req: Pending): boolean {
  return (req.risks ?? []).some(isHotRisk);
}

export interface Batch {
  approvable: HeldRequest[];
  skipped: number;
}

export function batchOf(reqs: HeldRequest[]): Batch {
  const approvable = reqs.filter((r) => !isHot(r.req));
  return { approvable, skipped: reqs.length - approvable.length };
}

// "{approveAll} {n}" plus "(위험 {k}건 빼고)" when some are left out.
export function batchApproveLabel(approveAll: string, reqs: HeldRequest[]): string {
  const b = batchOf(reqs);
  return `${approveAll} ${b.approvable.length}${b.skipped > 0 ? ` (위험 ${b.skipped}건 빼고)` : ""}`;
}

// "{s}초째" or "{m}분 {s}초째".
export function waitedText(ms: number): string {
  const secs = Math.max(0, Math.floor(ms / 1000));
  return secs < 60 ? `${secs}초째` : `${Math.floor(secs / 60)}분 ${secs % 60}초째`;
}

export function nagClass(ms: number): string {
  return ms >= 600_000 ? "nag2" : ms >= 300_000 ? "nag1" : "";
}

// The moment the page first saw each request: a key is ignored while the
// request it would answer is younger than the guard.
export class ArrivalClock {
  private seen = new Map<number, number>();

  note(ids: Iterable<number>, now: number): void {
    const keep = new Map<number, number>();
    for (const id of ids) keep.set(id, this.seen.get(id) ?? now);
    this.seen = keep;
  }

  age(id: number, now: number): number {
    const at = this.seen.get(id);
    return at === undefined ? 0 : now - at;
  }
}

// A button or key that acts only on its second press within `windowMs`.
export class TwoStep {
  private armedAt: number | null = null;
  private key: unknown = null;

  constructor(private readonly windowMs: number) {}

  // True when this press completes the pair for `key`.
  press(key: unknown, now: number): boolean {
    if (this.armedAt !== null && this.key === key && now - this.armedAt <= this.windowMs) {
      this.armedAt = null;
      return true;
    }
    this.armedAt = now;
    this.key = key;
    return false;
  }

  armed(key: unknown, now: number): boolean {
    return this.armedAt !== null && this.key === key && now - this.armedAt <= this.windowMs;
  }

  reset(): void {
    this.armedAt = null;
  }
}

export type Answer = "allow" | "always" | "deny";

export const keyAnswers: Record<string, Answer> = { "1": "allow", "2": "always", "3": "deny" };

// The panel's keys: what a press of 1, 2 or 3 does to the oldest request.
// "always" needs the request's always wording and a second press.
export function panelKey(
  key: string,
  oldest: Pending | undefined,
  ageMs: number,
  twoStep: TwoStep,
  now: number,
  guardMs = 900,
): { decide?: Answer; armed?: boolean } {
  const answer = keyAnswers[key];
  if (!answer || !oldest || ageMs < guardMs) return {};
  if (answer !== "always") return { decide: answer };
  if (!oldest.alwaysLabel) return {};
  return twoStep.press(oldest.reqId, now) ? { decide: "always" } : { armed: true };
}
