// The panel of in-app terminals: the list the back end announces, a form
// that opens a Claude Code, Codex or shell terminal in a folder, one terminal
// emulator per terminal fed by the output events (after the backlog, for one
// opened elsewhere), the optional input line, and the bar of actions. This
// module builds the panel and wires it; the terminals' state, their screens
// and the list and bar live in term_model, term_screens and term_bar.
import "@xterm/xterm/css/xterm.css";
import "./terminal_panel.css";
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { append, clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { sessions } from "../store";
import { sendPage, type TermAsk, type TermOpenAsk } from "../page_events";
import { orderedWrites } from "./term_writes";
import { TermModel, fitSize, inputLineBytes, panelSize, type TermEntry } from "./term_model";
import { cellSize, createScreens, termFontReady } from "./term_screens";
import { renderBar, renderList, type BarActions } from "./term_bar";
import { folderLabel } from "./roster_text";

export { inputLineBytes, panelSize, stateText, type TermEntry } from "./term_model";

const SUBMIT_DELAY_MS = 120;

export function createPanel(bridge: Bridge) {
  const root = el("section", { id: "term", class: "term-panel", "aria-label": "터미널", hidden: true });
  const head = el("header", { class: "term-head" });
  const list = el("ul", { class: "term-list" });
  const kind = el("select", { class: "term-kind", "aria-label": "종류" });
  for (const [value, label] of [["claude", "Claude Code"], ["codex", "Codex"], ["shell", "셸"]] as const) {
    kind.append(el("option", { value }, label));
  }
  const folder = el("input", { class: "term-cwd", type: "text", placeholder: "폴더", "aria-label": "폴더", autocomplete: "off" });
  // A list the user opens, never one that pops open over the panel by itself.
  const recent = el("select", { class: "term-recent", "aria-label": "최근 폴더", hidden: true });
  const pick = el("button", { type: "button", class: "term-pick" }, "고르기");
  const openBtn = el("button", { type: "button", class: "term-open" }, "열기");
  const hide = el("button", { type: "button", class: "term-hide", title: "닫기(터미널은 계속 돌아요)" }, "✕");
  append(head, el("h2", {}, "터미널"), kind, folder, recent, pick, openBtn, el("span", { class: "spacer" }), hide);
  const bar = el("div", { class: "term-bar" });
  const screensBox = el("div", { class: "term-screens" });
  const inputRow = el("form", { class: "term-input" });
  const inputBox = el("textarea", { rows: 1, placeholder: "⌨ 입력 칸 — 보내면 Enter 까지 쳐요", "aria-label": "입력 칸" });
  const inputToggle = el("button", { type: "button", class: "term-input-toggle", title: "입력 칸 켜고 끄기" }, "⌨ 입력 칸");
  append(inputRow, inputBox, el("button", { type: "submit" }, "보내기"));
  append(root, head, list, bar, screensBox, inputRow);
  document.body.appendChild(root);

  const model = new TermModel();
  const fail = (e: unknown) => showToast(errorText(e), true);

  const inputOn = () => localStorage.getItem("velmora.term.input") === "1";
  const applyInput = () => {
    inputRow.hidden = !inputOn();
    inputToggle.classList.toggle("on", inputOn());
  };

  const size = () => {
    const r = screensBox.getBoundingClientRect();
    return panelSize(r.width, r.height);
  };

  // The terminal font loads while the panel opens, before any screen measures it.
  const fontReady = termFontReady();
  const write = orderedWrites((id, data) => bridge.invoke(C.term_write, { id, data }).catch(fail));
  const screens = createScreens(screensBox, size, (id, d) => void write(id, d));

  async function select(id: number) {
    model.current = id;
    await fontReady;
    const v = await screens.attach(id, () => bridge.invoke(C.term_snapshot, { id }).catch(() => null));
    screens.showOnly(id);
    resize();
    paint();
    if (!inputOn()) v.term.focus();
  }

  function resize() {
    if (root.hidden || model.current === null) return;
    const id = model.current;
    const v = screens.get(id);
    const t = model.entry(id);
    if (!v) return;
    // The open asked for an estimate; the screen's own cells say what fills it.
    const r = screensBox.getBoundingClientRect();
    const cell = cellSize(v);
    const { cols, rows } = cell ? fitSize(r.width, r.height, cell.width, cell.height) : size();
    if (v.term.cols !== cols || v.term.rows !== rows) v.term.resize(cols, rows);
    if (t && t.exited === null) void bridge.invoke(C.term_resize, { id, cols, rows }).catch(() => {});
  }

  function working(t: TermEntry): boolean {
    const s = sessions().find((x) => x.id === t.sid);
    return s?.status === "questing" || s?.status === "entering";
  }

  const actions: BarActions = {
    select: (id) => void select(id),
    interrupt: (sid) => void bridge.invoke(C.session_interrupt, { sessionId: sid }).catch(fail),
    conversation: (sid) => {
      const t = model.entry(model.current);
      sendPage("convo", sessions().find((s) => s.id === sid) ?? { id: sid, agent: "claude", name: t?.title ?? "", cwd: t?.cwd ?? "" });
    },
    sleep: (sid) => void bridge.invoke(C.session_sleep, { sessionId: sid }).catch(fail),
    reopen: (t) => void reopen(t),
    careful: (t) => t.kind === "shell" || working(t),
    kill: (id) => void bridge.invoke(C.term_kill, { id }).catch(fail),
    close: (id) => void bridge.invoke(C.term_close, { id }).catch(fail),
    armed: () => showToast("한 번 더 누르면 끝내요"),
  };

  function paint() {
    renderList(list, model, actions);
    renderBar(bar, model, actions, inputToggle);
  }

  async function open(ask: TermOpenAsk): Promise<void> {
    const { cols, rows } = size();
    try {
      const t = await bridge.invoke(C.term_open, {
        cwd: ask.cwd, kind: ask.kind, resume: ask.resume ?? null, cols, rows, account: ask.account ?? null,
      });
      model.add(t);
      await fontReady;
      screens.of(t.id);
      await select(t.id);
    } catch (err) {
      fail(err);
    }
  }

  async function reopen(t: TermEntry) {
    await open({ cwd: t.cwd, kind: "claude", resume: t.sid });
    if (model.current !== t.id) void bridge.invoke(C.term_close, { id: t.id }).catch(() => {});
  }

  function applyList(next: TermEntry[]) {
    const { failedInstalls } = model.apply(next);
    for (const t of failedInstalls) {
      showToast(`설치가 끝나지 않았어요(코드 ${t.code}) — 위 출력에서 이유를 보고 시작 도우미(?)에서 다시 시도해 주세요`, true);
    }
    screens.keep((id) => model.entry(id) !== undefined);
    paint();
  }

  function loadRecent() {
    bridge
      .invoke(C.recent_sessions)
      .then((rows) => {
        clear(recent);
        recent.append(el("option", { value: "" }, "최근 폴더"));
        const seen = new Set<string>();
        for (const r of rows ?? []) {
          if (!r.cwd || seen.has(r.cwd)) continue;
          seen.add(r.cwd);
          recent.append(el("option", { value: r.cwd, title: r.cwd }, folderLabel(r.cwd, 48)));
          if (seen.size === 8) break;
        }
        recent.hidden = seen.size === 0;
      })
      .catch(() => {});
  }

  function show(ask: TermAsk) {
    root.hidden = false;
    // The panel lies over the approval poster; the poster would keep its keys.
    sendPage("posterClose");
    loadRecent();
    if (ask && "open" in ask) void open(ask.open);
    else if (ask && "id" in ask) void select(ask.id);
    else if (model.current !== null) void select(model.current);
    else folder.focus();
    resize();
  }

  function hidePanel() {
    root.hidden = true;
    sendPage("termHidden");
  }

  bridge.listen(E.termList, (p) => applyList(Array.isArray(p) ? p : []));
  bridge.listen(E.termData, (d) => {
    if (!d || typeof d.id !== "number" || typeof d.data !== "string") return;
    screens.output(d.id, d.data);
  });

  openBtn.addEventListener("click", () => {
    const cwd = folder.value.trim();
    if (!cwd) {
      showToast("폴더를 먼저 정해 주세요", true);
      return;
    }
    void open({ cwd, kind: kind.value });
  });
  recent.addEventListener("change", () => {
    if (recent.value) folder.value = recent.value;
    recent.value = "";
    folder.focus();
  });
  folder.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") openBtn.click();
  });
  pick.addEventListener("click", () => {
    bridge
      .invoke(C.pick_folder, { title: "터미널을 열 폴더" })
      .then((dir) => {
        if (typeof dir === "string" && dir) folder.value = dir;
      })
      .catch(fail);
  });
  hide.addEventListener("click", hidePanel);
  inputToggle.addEventListener("click", () => {
    localStorage.setItem("velmora.term.input", inputOn() ? "0" : "1");
    applyInput();
    if (inputOn()) inputBox.focus();
  });
  inputRow.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const id = model.current;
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
    if (focus && (screensBox.contains(focus) || /^(INPUT|TEXTAREA|SELECT)$/.test(focus.tagName))) return;
    hidePanel();
  });
  new ResizeObserver(() => resize()).observe(screensBox);

  applyInput();
  void bridge.invoke(C.term_list).then((l) => applyList(l ?? [])).catch(() => {});
  return { show, toggle: () => (root.hidden ? show(null) : hidePanel()) };
}
