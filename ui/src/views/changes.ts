// The changes view of one session as get_changes gives it: the folder's
// uncommitted git changes beside the agent's edits per turn, side by side or
// in one column (the choice is remembered), with a refresh. The conversation
// window shows it as a tab; the roster's and the hall's "변경 보기" open it
// as a dialog of its own.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import "./history_views.css";
import { errorText } from "../toast";
import type { Changes as ChangesView, FileChange } from "../types";
import { onPage, type SessionAsk } from "../page_events";

const SPLIT_KEY = "sorvane.review.split";

const STATUS: Record<string, string> = { M: "고침", A: "새로", D: "지움", R: "옮김", "?": "추적 안 함" };

function splitWanted(): boolean {
  try {
    return localStorage.getItem(SPLIT_KEY) !== "0";
  } catch {
    return true;
  }
}

function when(ts: number): string {
  if (!ts) return "";
  const d = new Date(ts);
  return `${d.getMonth() + 1}/${d.getDate()} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function fileBlock(f: FileChange): HTMLElement {
  const box = el("details", { class: `file st-${f.status === "?" ? "u" : f.status}`, "data-path": f.path, open: f.hunks.length > 0 });
  box.appendChild(
    el("summary", {},
      el("span", { class: "status", title: STATUS[f.status] ?? f.status }, f.status),
      el("span", { class: "path" }, f.path),
      el("span", { class: "count" }, `+${f.added} −${f.removed}`)),
  );
  if (f.binary) box.appendChild(el("p", { class: "muted note" }, "텍스트가 아니라 내용은 보여 주지 않아요"));
  else if (f.truncated && f.hunks.length === 0) box.appendChild(el("p", { class: "muted note" }, "너무 커서 내용은 보여 주지 않아요"));
  else if (f.truncated) box.appendChild(el("p", { class: "muted note" }, "줄이 많아 앞부분만 보여요"));
  for (const h of f.hunks) {
    const lines = el("div", { class: "hunk-lines" });
    for (const l of h.lines) {
      const k = l.k === "+" ? "add" : l.k === "-" ? "del" : "ctx";
      lines.appendChild(
        el("div", { class: `line ${k}` },
          el("span", { class: "no" }, l.old ?? ""),
          el("span", { class: "no" }, l.new ?? ""),
          el("span", { class: "mark" }, l.k),
          el("span", { class: "code" }, l.text)),
      );
    }
    box.appendChild(el("div", { class: "hunk" }, el("div", { class: "hunk-header" }, h.header), lines));
  }
  return box;
}

function gitPart(v: ChangesView): HTMLElement {
  const part = el("section", { class: "git-part" }, el("h3", {}, "커밋 안 한 변경"));
  if (!v.git) {
    part.appendChild(el("p", { class: "error" }, v.gitError ?? "git 정보를 읽지 못했어요"));
    return part;
  }
  const g = v.git;
  part.append(
    el("p", { class: "git-sum" }, `${g.files.length}파일 +${g.added} −${g.removed}`),
    el("p", { class: "muted where" }, `${g.branch} · ${g.root}`),
  );
  if (g.truncated) part.appendChild(el("p", { class: "muted note" }, "변경이 커서 앞부분만 읽었어요"));
  if (g.files.length === 0) part.appendChild(el("p", { class: "muted" }, "커밋하지 않은 변경이 없어요"));
  for (const f of g.files) part.appendChild(fileBlock(f));
  return part;
}

function turnsPart(v: ChangesView): HTMLElement {
  const part = el("section", { class: "turns-part" }, el("h3", {}, "턴별"));
  if (v.turnsError) {
    part.appendChild(el("p", { class: "error" }, v.turnsError));
    return part;
  }
  if (v.turns.length === 0) part.appendChild(el("p", { class: "muted" }, "에이전트가 파일을 고친 기록이 없어요"));
  for (const t of v.turns) {
    const turn = el("div", { class: "turn" }, el("div", { class: "turn-head" }, el("span", { class: "prompt" }, t.prompt), el("span", { class: "when" }, when(t.ts))));
    for (const e of t.edits) {
      const edit = el("div", { class: `edit${e.failed ? " failed" : ""}` },
        el("div", { class: "edit-head" },
          el("span", { class: "tool" }, e.tool),
          el("span", { class: "path" }, e.file),
          e.failed ? el("span", { class: "bad" }, "실패(적용 안 됨)") : null));
      if (e.old) edit.appendChild(el("pre", { class: "old" }, e.old));
      if (e.new) edit.appendChild(el("pre", { class: "new" }, e.new));
      turn.appendChild(edit);
    }
    part.appendChild(turn);
  }
  return part;
}

export function renderChanges(v: ChangesView, split: boolean): HTMLElement {
  return el("div", { class: `changes-view${split ? " split" : ""}` }, gitPart(v), turnsPart(v));
}

// Loads the session's changes into `host` under a bar with the refresh and
// the layout switch. Returns a function that stops late answers landing.
export function mountChanges(bridge: Bridge, host: HTMLElement, s: SessionAsk): () => void {
  let seq = 0;
  let split = splitWanted();
  let last: ChangesView | null = null;
  const refresh = el("button", { type: "button", class: "refresh" }, "새로 고침");
  const layout = el("button", { type: "button", class: "layout" });
  const content = el("div", { class: "changes-content" });
  clear(host);
  host.append(el("div", { class: "changes-bar" }, refresh, layout), content);
  const paintLayout = () => (layout.textContent = split ? "한 줄로 보기" : "나란히 보기");
  const paint = () => {
    clear(content);
    if (last) content.appendChild(renderChanges(last, split));
  };
  const load = () => {
    const mine = ++seq;
    clear(content);
    content.appendChild(el("p", { class: "muted" }, "불러오는 중…"));
    bridge.invoke(C.get_changes, { sessionId: s.id }).then(
      (v) => {
        if (mine !== seq) return;
        last = v;
        paint();
      },
      (err) => {
        if (mine !== seq) return;
        last = null;
        clear(content);
        content.appendChild(el("p", { class: "error" }, errorText(err)));
      },
    );
  };
  refresh.addEventListener("click", load);
  layout.addEventListener("click", () => {
    split = !split;
    try {
      localStorage.setItem(SPLIT_KEY, split ? "1" : "0");
    } catch {
      /* a private window keeps the choice for this view only */
    }
    paintLayout();
    paint();
  });
  paintLayout();
  load();
  return () => void ++seq;
}

export function initChanges(bridge: Bridge): void {
  const dialog = el("dialog", { id: "review", class: "modal review" });
  const title = el("h2", {});
  const closeBtn = el("button", { type: "button", class: "close" }, "✕");
  const body = el("div", { class: "review-body" });
  dialog.append(el("div", { class: "review-head" }, title, closeBtn), body);
  document.body.appendChild(dialog);
  let stop: (() => void) | null = null;
  closeBtn.addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => {
    stop?.();
    stop = null;
  });
  onPage("review", (s) => {
    if (!s?.id) return;
    stop?.();
    title.textContent = `변경 보기 — ${s.name || s.cwd}`;
    title.title = s.cwd;
    stop = mountChanges(bridge, body, s);
    if (!dialog.open) dialog.showModal();
  });
}
