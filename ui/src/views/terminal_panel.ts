// The panel of in-app terminals: the list the back end announces, a form
// that opens a Claude Code, Codex or shell terminal in a folder, one terminal
// emulator per terminal fed by the output events (after the backlog, for one
// opened elsewhere), the optional input line, and the bar of actions.
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "./terminal_panel.css";
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { append, clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { sessions } from "../store";
import type { TermAsk, TermOpenAsk } from "./terminal";
import { orderedWrites } from "./term_writes";

export interface TermEntry {
  id: number;
  kind: string;
  sid: string | null;
  cwd: string;
  title: string;
  exited: number | null;
  code: number | null;
  slept: boolean;
}

interface Recent {
  cwd?: string;
}

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";
const SUBMIT_DELAY_MS = 120;
const CONFIRM_MS = 3500;
// Output of a terminal that is not on screen yet (opened a moment ago, its
// answer still on the way) waits here, bounded per terminal.
const PENDING_LIMIT = 2 * 1024 * 1024;

// The size the panel asks for: 7.8 px a column and 17 px a row inside its
// padding, at least 40 × 10, with 900 × 520 px when it is not laid out.
export function panelSize(width: number, height: number): { cols: number; rows: number } {
  const w = width > 0 ? width : 900;
  const h = height > 0 ? height : 520;
  return { cols: Math.max(40, Math.floor((w - 16) / 7.8)), rows: Math.max(10, Math.floor((h - 8) / 17)) };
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

function decode(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

interface View {
  term: Terminal;
  host: HTMLElement;
}

export function createPanel(bridge: Bridge) {
  const root = el("section", { id: "term", class: "term-panel", "aria-label": "터미널", hidden: true });
  const head = el("header", { class: "term-head" });
  const list = el("ul", { class: "term-list" });
  const kind = el("select", { class: "term-kind", "aria-label": "종류" });
  for (const [value, label] of [["claude", "Claude Code"], ["codex", "Codex"], ["shell", "셸"]] as const) {
    kind.append(el("option", { value }, label));
  }
  const folder = el("input", { class: "term-cwd", type: "text", placeholder: "폴더", list: "term-recent", "aria-label": "폴더" });
  const recent = el("datalist", { id: "term-recent" });
  const pick = el("button", { type: "button", class: "term-pick" }, "고르기");
  const openBtn = el("button", { type: "button", class: "term-open" }, "열기");
  const hide = el("button", { type: "button", class: "term-hide", title: "닫기(터미널은 계속 돌아요)" }, "✕");
  append(head, el("h2", {}, "터미널"), kind, folder, recent, pick, openBtn, el("span", { class: "spacer" }), hide);
  const bar = el("div", { class: "term-bar" });
  const screens = el("div", { class: "term-screens" });
  const inputRow = el("form", { class: "term-input" });
  const inputBox = el("textarea", { rows: 1, placeholder: "⌨ 입력 칸 — 보내면 Enter 까지 쳐요", "aria-label": "입력 칸" });
  const inputToggle = el("button", { type: "button", class: "term-input-toggle", title: "입력 칸 켜고 끄기" }, "⌨ 입력 칸");
  append(inputRow, inputBox, el("button", { type: "submit" }, "보내기"));
  append(root, head, list, bar, screens, inputRow);
  document.body.appendChild(root);

  const views = new Map<number, View>();
  const pending = new Map<number, Uint8Array[]>();
  const pendingBytes = new Map<number, number>();
  const reported = new Set<number>();
  let entries: TermEntry[] = [];
  let current: number | null = null;
  let confirmAt = 0;

  const inputOn = () => localStorage.getItem("velmora.term.input") === "1";
  const applyInput = () => {
    inputRow.hidden = !inputOn();
    inputToggle.classList.toggle("on", inputOn());
  };

  const size = () => {
    const r = screens.getBoundingClientRect();
    return panelSize(r.width, r.height);
  };

  const write = orderedWrites((id, data) =>
    bridge.invoke(C.term_write, { id, data }).catch((err) => showToast(errorText(err), true)));

  function viewOf(id: number): View {
    let v = views.get(id);
    if (v) return v;
    const host = el("div", { class: "term-screen", "data-id": id, hidden: true });
    screens.appendChild(host);
    const { cols, rows } = size();
    const term = new Terminal({ cols, rows, fontSize: 13, scrollback: 5000, fontFamily: "ui-monospace, 'DejaVu Sans Mono', monospace" });
    term.open(host);
    term.onData((d) => void write(id, d));
    v = { term, host };
    views.set(id, v);
    for (const chunk of pending.get(id) ?? []) term.write(chunk);
    pending.delete(id);
    pendingBytes.delete(id);
    return v;
  }

  // A terminal this page has not shown yet starts from its backlog.
  async function attach(id: number): Promise<View> {
    if (views.has(id)) return views.get(id)!;
    const snap = await bridge.invoke<string | null>(C.term_snapshot, { id }).catch(() => null);
    // Output that came while the snapshot was on its way is (nearly all) in
    // it: written again it would show twice.
    pending.delete(id);
    pendingBytes.delete(id);
    const v = viewOf(id);
    if (snap) v.term.write(decode(snap));
    return v;
  }

  function entry(id: number | null): TermEntry | undefined {
    return entries.find((t) => t.id === id);
  }

  async function select(id: number) {
    current = id;
    const v = await attach(id);
    for (const [other, ov] of views) ov.host.hidden = other !== id;
    resize();
    renderList();
    renderBar();
    if (!inputOn()) v.term.focus();
  }

  function resize() {
    if (root.hidden || current === null) return;
    const v = views.get(current);
    const t = entry(current);
    if (!v) return;
    const { cols, rows } = size();
    if (v.term.cols !== cols || v.term.rows !== rows) v.term.resize(cols, rows);
    if (t && t.exited === null) void bridge.invoke(C.term_resize, { id: current, cols, rows }).catch(() => {});
  }

  function renderList() {
    clear(list);
    if (entries.length === 0) list.append(el("li", { class: "none" }, "아직 연 터미널이 없어요"));
    for (const t of entries) {
      const item = el("li", { class: `term-item${t.id === current ? " current" : ""}${t.exited !== null ? " ended" : ""}`, "data-id": t.id },
        el("span", { class: "title" }, t.title),
        el("span", { class: "state" }, stateText(t)));
      item.addEventListener("click", () => void select(t.id));
      list.append(item);
    }
  }

  function action(label: string, fn: () => void, cls = "") {
    const b = el("button", { type: "button", class: cls }, label);
    b.addEventListener("click", fn);
    return b;
  }

  function working(t: TermEntry): boolean {
    const s = sessions().find((x) => x.id === t.sid);
    return s?.status === "questing" || s?.status === "entering";
  }

  function renderBar() {
    clear(bar);
    const t = entry(current);
    if (!t) return;
    bar.append(el("span", { class: "term-title" }, t.title), el("span", { class: "term-state" }, stateText(t)));
    if (t.kind === "claude" && t.sid) {
      const sid = t.sid;
      if (t.exited === null) {
        bar.append(
          action("멈추기(Esc)", () => void bridge.invoke(C.session_interrupt, { sessionId: sid }).catch((e) => showToast(errorText(e), true))),
          action("대화 보기", () => window.dispatchEvent(new CustomEvent("rozid:convo", { detail: { id: sid } }))),
          action("잠재우기", () => void bridge.invoke(C.session_sleep, { sessionId: sid }).catch((e) => showToast(errorText(e), true))),
        );
      } else {
        bar.append(action(t.slept ? "깨우기" : "이어서 열기", () => void reopen(t)));
      }
    }
    if (t.exited === null) {
      bar.append(action("끝내기", () => {
        const careful = t.kind === "shell" || working(t);
        if (careful && Date.now() - confirmAt > CONFIRM_MS) {
          confirmAt = Date.now();
          showToast("한 번 더 누르면 끝내요");
          return;
        }
        confirmAt = 0;
        void bridge.invoke(C.term_kill, { id: t.id }).catch((e) => showToast(errorText(e), true));
      }, "danger"));
    } else {
      bar.append(action("목록에서 지우기", () => void bridge.invoke(C.term_close, { id: t.id }).catch((e) => showToast(errorText(e), true))));
    }
    bar.append(inputToggle);
  }

  async function open(ask: TermOpenAsk): Promise<void> {
    const { cols, rows } = size();
    try {
      const t = await bridge.invoke<TermEntry>(C.term_open, {
        cwd: ask.cwd, kind: ask.kind, resume: ask.resume ?? null, cols, rows, account: ask.account ?? null,
      });
      if (!entries.some((e) => e.id === t.id)) entries = [...entries, t].sort((a, b) => a.id - b.id);
      viewOf(t.id);
      await select(t.id);
    } catch (err) {
      showToast(errorText(err), true);
    }
  }

  async function reopen(t: TermEntry) {
    await open({ cwd: t.cwd, kind: "claude", resume: t.sid });
    if (current !== t.id) void bridge.invoke(C.term_close, { id: t.id }).catch(() => {});
  }

  function applyList(next: TermEntry[]) {
    for (const t of next) {
      const before = entry(t.id);
      if (t.kind.startsWith("install-") && t.exited !== null && t.code !== null && t.code !== 0 && !reported.has(t.id) && before?.exited === null) {
        reported.add(t.id);
        showToast(`설치가 끝나지 않았어요(코드 ${t.code}) — 위 출력에서 이유를 보고 시작 도우미(?)에서 다시 시도해 주세요`, true);
      }
    }
    entries = [...next].sort((a, b) => a.id - b.id);
    for (const [id, v] of views) {
      if (!entries.some((t) => t.id === id)) {
        v.term.dispose();
        v.host.remove();
        views.delete(id);
      }
    }
    if (current !== null && !entry(current)) current = null;
    renderList();
    renderBar();
  }

  function loadRecent() {
    bridge
      .invoke<Recent[]>(C.recent_sessions)
      .then((rows) => {
        clear(recent);
        const seen = new Set<string>();
        for (const r of rows ?? []) {
          if (!r.cwd || seen.has(r.cwd)) continue;
          seen.add(r.cwd);
          recent.append(el("option", { value: r.cwd }));
          if (seen.size === 8) break;
        }
      })
      .catch(() => {});
  }

  function show(ask: TermAsk) {
    root.hidden = false;
    loadRecent();
    if (ask && "open" in ask) void open(ask.open);
    else if (ask && "id" in ask) void select(ask.id);
    else if (current !== null) void select(current);
    else folder.focus();
    resize();
  }

  function hidePanel() {
    root.hidden = true;
    window.dispatchEvent(new CustomEvent("rozid:term-hidden"));
  }

  bridge.listen(E.termList, (p) => applyList(Array.isArray(p) ? (p as TermEntry[]) : []));
  bridge.listen(E.termData, (p) => {
    const d = p as { id?: number; data?: string } | null;
    if (!d || typeof d.id !== "number" || typeof d.data !== "string") return;
    const bytes = decode(d.data);
    const v = views.get(d.id);
    if (v) {
      v.term.write(bytes);
      return;
    }
    const used = (pendingBytes.get(d.id) ?? 0) + bytes.length;
    if (used > PENDING_LIMIT) return;
    pendingBytes.set(d.id, used);
    pending.set(d.id, [...(pending.get(d.id) ?? []), bytes]);
  });

  openBtn.addEventListener("click", () => {
    const cwd = folder.value.trim();
    if (!cwd) {
      showToast("폴더를 먼저 정해 주세요", true);
      return;
    }
    void open({ cwd, kind: kind.value });
  });
  folder.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") openBtn.click();
  });
  pick.addEventListener("click", () => {
    bridge
      .invoke<string | null>(C.pick_folder, { title: "터미널을 열 폴더" })
      .then((dir) => {
        if (typeof dir === "string" && dir) folder.value = dir;
      })
      .catch((err) => showToast(errorText(err), true));
  });
  hide.addEventListener("click", hidePanel);
  inputToggle.addEventListener("click", () => {
    localStorage.setItem("velmora.term.input", inputOn() ? "0" : "1");
    applyInput();
    if (inputOn()) inputBox.focus();
  });
  inputRow.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const id = current;
    const text = inputBox.value;
    if (id === null || text === "") return;
    inputBox.value = "";
    void write(id, inputLineBytes(text)).then(() => setTimeout(() => void write(id, "\r"), SUBMIT_DELAY_MS));
  });
  inputBox.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      inputRow.requestSubmit();
    }
  });
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || root.hidden) return;
    const focus = document.activeElement;
    if (focus && (root.querySelector(".term-screens")?.contains(focus) || /^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName))) return;
    hidePanel();
  });
  new ResizeObserver(() => resize()).observe(screens);

  applyInput();
  void bridge.invoke<TermEntry[]>(C.term_list).then((l) => applyList(l ?? [])).catch(() => {});
  return { show, toggle: () => (root.hidden ? show(null) : hidePanel()) };
}
