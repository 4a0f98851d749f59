// Small pieces the work journal and the workshop share: buttons, a button
// that acts on its second press, a field with its label, and the guard that
// keeps unsaved edits from being dropped by one stray click.
import { el } from "../dom";
import { errorText, showToast } from "../toast";

export function button(label: string, fn: () => void, cls = ""): HTMLButtonElement {
  const b = el("button", { type: "button", class: cls || null }, label);
  b.addEventListener("click", fn);
  return b;
}

// The first press arms the button (its label says what the second does);
// a second press within `ms` acts. After `ms` it is back to its first label.
export function pressTwice(label: string, armedLabel: string, ms: number, fn: () => void, cls = "danger"): HTMLButtonElement {
  let armedUntil = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const b = el("button", { type: "button", class: cls }, label);
  const reset = () => {
    armedUntil = 0;
    b.textContent = label;
    b.classList.remove("armed");
  };
  b.addEventListener("click", () => {
    if (Date.now() < armedUntil) {
      clearTimeout(timer);
      reset();
      fn();
      return;
    }
    armedUntil = Date.now() + ms;
    b.textContent = armedLabel;
    b.classList.add("armed");
    clearTimeout(timer);
    timer = setTimeout(reset, ms);
  });
  return b;
}

export function field(label: string, control: HTMLElement, hint?: string): HTMLElement {
  return el("label", { class: "field" }, el("span", { class: "label" }, label), control, hint ? el("span", { class: "hint" }, hint) : null);
}

export const LEAVE_MS = 4000;
export const LEAVE_TEXT = "고치던 내용을 저장하지 않았어요 — 한 번 더 누르면 버리고 넘어가요";

// Leaving a form with unsaved edits takes a second action within 4 s.
export class EditGuard {
  dirty = false;
  private armedUntil = 0;

  constructor(private readonly note: (text: string) => void = (t) => showToast(t)) {}

  touch(): void {
    this.dirty = true;
  }

  clean(): void {
    this.dirty = false;
    this.armedUntil = 0;
  }

  // True when leaving may go ahead now; else the first action only warns.
  mayLeave(now = Date.now()): boolean {
    if (!this.dirty || now < this.armedUntil) {
      this.clean();
      return true;
    }
    this.armedUntil = now + LEAVE_MS;
    this.note(LEAVE_TEXT);
    return false;
  }

  leave(go: () => void): void {
    if (this.mayLeave()) go();
  }
}

// Sent (bubbling) once a view painted the data it loaded; the benchmark
// times the views by it.
export const PAINTED = "work-painted";

export function painted(node: HTMLElement): void {
  node.dispatchEvent(new CustomEvent(PAINTED, { bubbles: true }));
}

// The latest answer of a view's command, or its failure: an answer to an
// earlier call that comes late is dropped.
export class Latest<T> {
  value: T | null = null;
  failure: string | null = null;
  private seq = 0;

  // Paints before the call (loading) and after it; true when this call's
  // answer is the one shown.
  async load(call: () => Promise<T>, paint: () => void, failureText: (err: unknown) => string = errorText): Promise<boolean> {
    const mine = ++this.seq;
    this.value = null;
    this.failure = null;
    paint();
    try {
      const v = await call();
      if (mine !== this.seq) return false;
      this.value = v;
      paint();
      return true;
    } catch (err) {
      if (mine !== this.seq) return false;
      this.failure = failureText(err);
      paint();
      return false;
    }
  }
}

// The failure or the loading line in `box`; true when there is nothing else
// to paint.
export function placeholder(box: HTMLElement, latest: Latest<unknown>): boolean {
  if (latest.failure !== null) box.append(el("p", { class: "error" }, latest.failure));
  else if (latest.value === null) box.append(el("p", { class: "muted" }, "불러오는 중…"));
  else return false;
  return true;
}
