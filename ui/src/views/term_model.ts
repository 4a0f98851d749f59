// What the terminal panel knows of the terminals: the list the back end
// announced, the one on screen, and the rules for sizes, the input line and
// the state words. No DOM here.
import type { Term } from "../types";

export type TermEntry = Term;

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";

// The size the panel asks for: 7.8 px a column and 17 px a row inside its
// padding, at least 40 × 10, with 900 × 520 px when it is not laid out.
export function panelSize(width: number, height: number): { cols: number; rows: number } {
  const w = width > 0 ? width : 900;
  const h = height > 0 ? height : 520;
  return { cols: Math.max(40, Math.floor((w - 16) / 7.8)), rows: Math.max(10, Math.floor((h - 8) / 17)) };
}

// The size that fills the panel once a screen shows how large its cells are
// drawn (the terminal font's, which the estimate above cannot know): as many
// whole cells as fit inside the same padding, never below 40 × 10.
export function fitSize(width: number, height: number, cellWidth: number, cellHeight: number): { cols: number; rows: number } {
  if (!(width > 0 && height > 0 && cellWidth > 0 && cellHeight > 0)) return panelSize(width, height);
  return { cols: Math.max(40, Math.floor((width - 16) / cellWidth)), rows: Math.max(10, Math.floor((height - 8) / cellHeight)) };
}

// What the input line sends before its carriage return: a multi-line text
// as one bracketed paste, so the program takes it as one input.
export function inputLineBytes(text: string): string {
  return /[\r\n]/.test(text) ? PASTE_START + text + PASTE_END : text;
}

export function stateText(t: TermEntry): string {
  if (t.slept) return "잠듦";
  if (t.exited !== null) return t.code === null ? "끝남" : `끝남(코드 ${t.code})`;
  return "돌아가는 중";
}

export class TermModel {
  entries: TermEntry[] = [];
  current: number | null = null;
  // When "끝내기" was first pressed on a careful terminal.
  confirmAt = 0;
  private reported = new Set<number>();

  entry(id: number | null): TermEntry | undefined {
    return this.entries.find((t) => t.id === id);
  }

  // A terminal this page opened, before the list that names it arrives.
  add(t: TermEntry): void {
    if (!this.entries.some((e) => e.id === t.id)) this.entries = [...this.entries, t].sort((a, b) => a.id - b.id);
  }

  // The announced list: the install terminals that just failed (each told
  // once) and the ids that are gone.
  apply(next: TermEntry[]): { failedInstalls: TermEntry[]; gone: number[] } {
    const failedInstalls: TermEntry[] = [];
    for (const t of next) {
      const before = this.entry(t.id);
      if (t.kind.startsWith("install-") && t.exited !== null && t.code !== null && t.code !== 0 && !this.reported.has(t.id) && before?.exited === null) {
        this.reported.add(t.id);
        failedInstalls.push(t);
      }
    }
    const gone = this.entries.filter((t) => !next.some((n) => n.id === t.id)).map((t) => t.id);
    this.entries = [...next].sort((a, b) => a.id - b.id);
    if (this.current !== null && !this.entry(this.current)) this.current = null;
    return { failedInstalls, gone };
  }
}
