// One terminal emulator per terminal, fed by the output events. Output of a
// terminal that is not on screen yet (opened a moment ago, its answer still
// on the way) waits, bounded per terminal; a terminal this page has not shown
// yet starts from its backlog.
import { Terminal } from "@xterm/xterm";
import { el } from "../dom";

const PENDING_LIMIT = 2 * 1024 * 1024;

// A monospace face whose Latin letters are half its em and whose Hangul and
// other wide glyphs nearly fill two of those cells (fonts-noto-cjk, which the
// app installs), so Korean text is drawn without the gaps a Latin-only face
// leaves between wide characters; the others stand in when it is missing.
export const TERM_FONT = "'Noto Sans Mono CJK KR', 'Noto Sans Mono CJK JP', 'DejaVu Sans Mono', monospace";
export const TERM_FONT_SIZE = 14;

// The emulator measures its cell from the font once, when it opens: the face
// must be ready by then, or the cells are measured on a stand-in and wide
// characters are drawn with gaps. Waits at most `limitMs`.
export function termFontReady(limitMs = 1500): Promise<void> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts?.load) return Promise.resolve();
  const loading = fonts.load(`${TERM_FONT_SIZE}px ${TERM_FONT}`, "가A").then(() => undefined, () => undefined);
  return Promise.race([loading, new Promise<void>((r) => setTimeout(r, limitMs))]);
}

export function decode(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export interface Screen {
  term: Terminal;
  host: HTMLElement;
}

// The size of one cell as the screen draws it, or null before it is drawn.
export function cellSize(v: Screen): { width: number; height: number } | null {
  const screen = v.host.querySelector<HTMLElement>(".xterm-screen");
  if (!screen || v.term.cols <= 0 || v.term.rows <= 0) return null;
  const r = screen.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { width: r.width / v.term.cols, height: r.height / v.term.rows } : null;
}

export interface Screens {
  has(id: number): boolean;
  get(id: number): Screen | undefined;
  // The screen of a terminal, made when there is none.
  of(id: number): Screen;
  // The same, first filled with the terminal's backlog.
  attach(id: number, snapshot: () => Promise<string | null>): Promise<Screen>;
  output(id: number, b64: string): void;
  showOnly(id: number): void;
  // Drops the screens of terminals no longer listed.
  keep(ids: (id: number) => boolean): void;
}

export function createScreens(box: HTMLElement, size: () => { cols: number; rows: number }, onData: (id: number, data: string) => void): Screens {
  const views = new Map<number, Screen>();
  const pending = new Map<number, Uint8Array[]>();
  const pendingBytes = new Map<number, number>();

  function forget(id: number): void {
    pending.delete(id);
    pendingBytes.delete(id);
  }

  function showOnly(id: number): void {
    for (const [other, v] of views) v.host.hidden = other !== id;
  }

  // A new screen is the one on show: opened in a hidden element the emulator
  // could measure nothing and would paint only once it noticed it was shown.
  function of(id: number): Screen {
    let v = views.get(id);
    if (v) return v;
    const host = el("div", { class: "term-screen", "data-id": id });
    for (const other of views.values()) other.host.hidden = true;
    box.appendChild(host);
    const { cols, rows } = size();
    const term = new Terminal({ cols, rows, fontSize: TERM_FONT_SIZE, scrollback: 5000, fontFamily: TERM_FONT });
    term.open(host);
    term.onData((d) => onData(id, d));
    v = { term, host };
    views.set(id, v);
    for (const chunk of pending.get(id) ?? []) term.write(chunk);
    forget(id);
    return v;
  }

  async function attach(id: number, snapshot: () => Promise<string | null>): Promise<Screen> {
    if (views.has(id)) return views.get(id)!;
    const snap = await snapshot();
    // Output that came while the snapshot was on its way is (nearly all) in
    // it: written again it would show twice.
    forget(id);
    const v = of(id);
    if (snap) v.term.write(decode(snap));
    return v;
  }

  function output(id: number, b64: string): void {
    const bytes = decode(b64);
    const v = views.get(id);
    if (v) {
      v.term.write(bytes);
      return;
    }
    const used = (pendingBytes.get(id) ?? 0) + bytes.length;
    if (used > PENDING_LIMIT) return;
    pendingBytes.set(id, used);
    pending.set(id, [...(pending.get(id) ?? []), bytes]);
  }

  return {
    has: (id) => views.has(id),
    get: (id) => views.get(id),
    of,
    attach,
    output,
    showOnly,
    keep(listed) {
      for (const [id, v] of views) {
        if (listed(id)) continue;
        v.term.dispose();
        v.host.remove();
        views.delete(id);
      }
    },
  };
}
