// What the approval poster holds: the waiting items in answering order, the
// one on show and since when, the items decided here (whose end is no news),
// a key waiting for the user to be free, and for a question its picks and
// free answers per item. No DOM here.
import { TwoStep, heldRequests, openQuestions } from "../waiting";
import type { Pending, Question, QuestionItem, Session } from "../types";

export type Item = { key: string; session: Session; req?: Pending; question?: Question };

export function waitingItems(list: Session[]): Item[] {
  const reqs: Item[] = heldRequests(list).map((h) => ({ key: `r${h.req.reqId}`, session: h.session, req: h.req }));
  const qs: Item[] = openQuestions(list).map((q) => ({ key: `q${q.session.id}`, session: q.session, question: q.question }));
  return [...reqs, ...qs];
}

export type QItem = QuestionItem;

export function questionItems(q: Question): QItem[] {
  if (q.items && q.items.length) return q.items;
  return [{ question: q.text, header: "", multi: false, options: q.options.map((label) => ({ label, description: "" })) }];
}

// The answers object: each question's text to its picked labels and the free
// answer, joined by ", "; null while a question has neither.
export function collectAnswers(items: QItem[], picks: Set<string>[], free: string[]): Record<string, string> | null {
  const out: Record<string, string> = {};
  for (let i = 0; i < items.length; i++) {
    const parts = items[i]!.options.map((o) => o.label).filter((l) => picks[i]?.has(l));
    const extra = (free[i] ?? "").trim();
    if (extra) parts.push(extra);
    if (parts.length === 0) return null;
    out[items[i]!.question] = parts.join(", ");
  }
  return out;
}

// What a new state means for the poster on show.
export type StateChange = { kind: "none" } | { kind: "decidedHere" } | { kind: "elsewhere" } | { kind: "changed"; item: Item };

export class PosterState {
  readonly alwaysStep = new TwoStep(2500);
  currentKey: string | null = null;
  // When the poster opened and when the item on show first showed.
  openedAt = 0;
  shownAt = 0;
  // The item on show ended elsewhere; the poster moves on in a moment.
  gone = false;
  // The question on show as it was drawn.
  private shownQuestion = "";
  // A new item that came while the user was busy, opened once they are free.
  deferred: string | null = null;
  // The question being answered: its picks and free answers per item.
  picks: Set<string>[] = [];
  free: string[] = [];
  qIndex = 0;
  private readonly decidedHere = new Set<string>();
  private knownKeys: Set<string>;

  constructor(list: Session[]) {
    this.knownKeys = new Set(waitingItems(list).map((i) => i.key));
  }

  // The item comes on show; true when it was not on show before.
  show(item: Item, now: number): boolean {
    const fresh = this.currentKey !== item.key;
    this.currentKey = item.key;
    this.gone = false;
    this.shownQuestion = JSON.stringify(item.question ?? null);
    if (fresh) this.shownAt = now;
    return fresh;
  }

  // A fresh question starts with nothing picked.
  startAnswers(items: QItem[]): void {
    this.picks = items.map(() => new Set<string>());
    this.free = items.map(() => "");
    this.qIndex = 0;
  }

  decided(key: string): void {
    this.decidedHere.add(key);
  }

  undecided(key: string): void {
    this.decidedHere.delete(key);
  }

  // Items that were not there before this state.
  arrivals(items: Item[]): Item[] {
    const fresh = items.filter((i) => !this.knownKeys.has(i.key));
    this.knownKeys = new Set(items.map((i) => i.key));
    return fresh;
  }

  // What the state does to the item on show (when the poster is open).
  change(items: Item[]): StateChange {
    if (!this.currentKey || this.gone) return { kind: "none" };
    const still = items.find((i) => i.key === this.currentKey);
    if (!still) {
      const mine = this.decidedHere.has(this.currentKey);
      this.decidedHere.delete(this.currentKey);
      if (mine) return { kind: "decidedHere" };
      this.gone = true;
      return { kind: "elsewhere" };
    }
    // A request's record does not change while it waits, nor a question's
    // most of the time: only a change is drawn again, so an answer being
    // typed is left alone.
    if (still.req || JSON.stringify(still.question ?? null) === this.shownQuestion) return { kind: "none" };
    return { kind: "changed", item: still };
  }

  // Picks `label` of item `i`. A single choice moves on to the next question
  // without an answer.
  pick(items: QItem[], i: number, label: string): void {
    const set = this.picks[i]!;
    if (items[i]!.multi) {
      if (set.has(label)) set.delete(label);
      else set.add(label);
      return;
    }
    set.clear();
    set.add(label);
    for (let k = 1; k <= items.length; k++) {
      const n = (i + k) % items.length;
      if (this.picks[n]!.size === 0 && !(this.free[n] ?? "").trim()) {
        this.qIndex = n;
        return;
      }
    }
  }
}
