// The side list of sessions: live sessions with their state and tool, a filter
// by account and PC, each row's actions, "+ {newQuest}" to start one, and the
// past conversations grouped by day.
import { C } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { t, type TermKey } from "../terms";
import { sessions, watchState } from "../store";
import { errorText, showToast } from "../toast";
import { heldRequests, openQuestions, terminalWaits } from "../waiting";
import type { RecentEntry, Session } from "../types";

const statusTerms = new Set(["questing", "awaiting", "returned", "injured", "idle"]);

export function statusLabel(status: string): string {
  if (statusTerms.has(status)) return t(status as TermKey);
  return status === "entering" ? "들어오는 중" : status === "leaving" ? "떠나는 중" : status;
}

export function folderName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// POSIX single quotes: nothing inside them is expanded by the shell.
export function shellQuote(s: string): string {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(s) ? s : `'${s.replace(/'/g, `'\\''`)}'`;
}

export const DEFAULT_ACCOUNT = "기본";

// The command that resumes a session in a terminal; another account's folder
// goes in front as CLAUDE_CONFIG_DIR, quoted so a folder name can never run
// as a command. An id that begins with "-" (a transcript named like a flag)
// would be read as an option: claude gets it joined to its flag, codex after
// "--", so it can only ever be the session's id.
export function resumeCommand(agent: string, id: string, account: string | null | undefined, accountDir: string | null | undefined): string {
  const flagShaped = id.startsWith("-");
  if (agent === "codex") return `codex resume ${flagShaped ? "-- " : ""}${shellQuote(id)}`;
  const base = flagShaped ? `claude --resume=${shellQuote(id)}` : `claude --resume ${shellQuote(id)}`;
  if (!account || account === DEFAULT_ACCOUNT || !accountDir) return base;
  return `CLAUDE_CONFIG_DIR=${shellQuote(accountDir)} ${base}`;
}

export type DayGroup = "오늘" | "어제" | "이번 주" | "그 전";

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Local calendar days; the week starts on Monday.
export function dayGroup(ts: number, now: number): DayGroup {
  const today = startOfDay(now);
  if (ts >= today) return "오늘";
  const yesterday = startOfDay(today - 1);
  if (ts >= yesterday) return "어제";
  const monday = new Date(today);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  return ts >= monday.getTime() ? "이번 주" : "그 전";
}

export interface PastView {
  groups: { day: DayGroup; entries: RecentEntry[] }[];
  hidden: number;
  total: number;
}

// The past (not live) entries, newest first; the first `limit` unless a
// search is typed, which matches title, folder and path.
export function pastView(list: RecentEntry[], query: string, showAll: boolean, now: number, limit = 15): PastView {
  const past = list.filter((e) => !e.live).sort((a, b) => b.last - a.last);
  const q = query.trim().toLowerCase();
  const matched = q
    ? past.filter((e) => [e.title, e.folder, e.cwd].some((f) => (f ?? "").toLowerCase().includes(q)))
    : past;
  const shown = q || showAll ? matched : matched.slice(0, limit);
  const order: DayGroup[] = ["오늘", "어제", "이번 주", "그 전"];
  const groups = order
    .map((day) => ({ day, entries: shown.filter((e) => dayGroup(e.last, now) === day) }))
    .filter((g) => g.entries.length > 0);
  return { groups, hidden: matched.length - shown.length, total: past.length };
}

const store = {
  get: (k: string, d: string) => {
    try {
      return localStorage.getItem(k) ?? d;
    } catch {
      return d;
    }
  },
  set: (k: string, v: string) => {
    try {
      localStorage.setItem(k, v);
    } catch {
      /* storage off: the choice lasts this page */
    }
  },
};

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast("복사했어요");
  } catch {
    showToast("복사하지 못했어요", true);
  }
}

interface Account {
  label: string;
  dir: string;
}

export function initRoster(bridge: Bridge): void {
  const box = byId("roster");
  const head = el("div", { class: "roster-head" });
  const filterRow = el("div", { class: "filter" });
  const listNode = el("ul", { class: "sessions" });
  const newBtn = el("button", { type: "button", class: "new-quest" }, `+ ${t("newQuest")}`);
  const newForm = el("div", { class: "new-form", hidden: true });
  const pastBox = el("section", { class: "past" });
  clear(box);
  box.append(el("h2", {}, "세션 목록"), head, filterRow, listNode, newBtn, newForm, pastBox);

  let filter = "전체";
  let openRow: string | null = null;
  let recent: RecentEntry[] = [];
  let recentMissing = false;
  let query = "";
  let showAll = false;
  let accounts: Account[] = [];
  let codexFound = false;

  const dirOf = (label: string | null | undefined) => accounts.find((a) => a.label === label)?.dir ?? null;

  bridge
    .invoke<{ accounts?: { dir: string; label: string }[] }>(C.hook_status)
    .then((h) => (accounts = (h?.accounts ?? []).map((a) => ({ label: a.label, dir: a.dir }))), () => {});
  bridge.invoke<{ codex?: unknown }>(C.cli_status).then((c) => (codexFound = !!c?.codex), () => {});

  function filters(list: Session[]): string[] {
    const names = new Set<string>();
    for (const s of list) {
      if (s.remote) names.add(`PC:${s.machine ?? s.remote}`);
      else names.add(s.account || DEFAULT_ACCOUNT);
    }
    return names.size > 1 ? ["전체", ...names] : [];
  }

  const filterLabel = (f: string) => (f === "전체" || f === DEFAULT_ACCOUNT ? f : f.startsWith("PC:") ? f.slice(3) : `${f} 계정`);

  function matches(s: Session): boolean {
    if (filter === "전체") return true;
    return filter.startsWith("PC:") ? !!s.remote && `PC:${s.machine ?? s.remote}` === filter : !s.remote && (s.account || DEFAULT_ACCOUNT) === filter;
  }

  function actions(s: Session): HTMLElement {
    const bar = el("div", { class: "row-actions" });
    const add = (label: string, fn: () => void, disabled = false) => {
      const b = el("button", { type: "button" }, label);
      b.disabled = disabled;
      b.addEventListener("click", (ev) => {
        ev.stopPropagation();
        fn();
      });
      bar.appendChild(b);
    };
    add("대화 보기", () => window.dispatchEvent(new CustomEvent("rozid:convo", { detail: s })));
    add("터미널", () => window.dispatchEvent(new CustomEvent("rozid:term", { detail: { id: s.term } })), s.term === null || s.term === undefined);
    add("변경 보기", () => window.dispatchEvent(new CustomEvent("rozid:review", { detail: s })));
    add("창으로 가기", () => window.dispatchEvent(new CustomEvent("rozid:goto", { detail: s })));
    add("멈추기", () => {
      const call = s.chat !== null && s.chat !== undefined ? bridge.invoke(C.chat_interrupt, { sessionId: s.id }) : bridge.invoke(C.session_interrupt, { sessionId: s.id });
      call.catch((err) => showToast(errorText(err), true));
    });
    add("이어 하는 명령 복사", () => void copyText(resumeCommand(s.agent, s.id, s.account, dirOf(s.account))));
    return bar;
  }

  // Rows are kept by session and rebuilt only when what they show changed.
  const rows = new Map<string, { sig: string; node: HTMLElement }>();

  function row(s: Session): HTMLElement {
    const sig = [s.status, s.unseen, s.name, s.cwd, s.tool, s.term, s.chat, s.account, openRow === s.id, t("approve")].join("\u0001");
    const kept = rows.get(s.id);
    if (kept && kept.sig === sig) return kept.node;
    const node = buildRow(s);
    rows.set(s.id, { sig, node });
    return node;
  }

  function buildRow(s: Session): HTMLElement {
    const item = el(
      "li",
      { class: `session st-${s.status}${s.unseen ? " unseen" : ""}${openRow === s.id ? " open" : ""}`, "data-sid": s.id, tabindex: 0 },
      el("span", { class: "agent" }, s.agent === "codex" ? "🏹" : "🧙"),
      el("span", { class: "name" }, s.name || folderName(s.cwd)),
      el("span", { class: "status" }, statusLabel(s.status)),
      el("span", { class: "where", title: s.cwd }, folderName(s.cwd), s.tool ? ` · ${s.tool}` : ""),
    );
    if (openRow === s.id) item.appendChild(actions(s));
    const toggle = () => {
      openRow = openRow === s.id ? null : s.id;
      if (s.unseen) window.dispatchEvent(new CustomEvent("rozid:seen", { detail: s.id }));
      paint(sessions());
    };
    item.addEventListener("click", toggle);
    item.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && ev.target === item) toggle();
    });
    return item;
  }

  function paint(list: Session[]): void {
    const here = heldRequests(list).length + openQuestions(list).length;
    const terminal = terminalWaits(list).length;
    head.textContent = `앱에서 바로 답할 것 ${here} · 터미널에서만 답할 세션 ${terminal}`;
    const fs = filters(list);
    if (!fs.includes(filter)) filter = "전체";
    clear(filterRow);
    filterRow.hidden = fs.length === 0;
    for (const f of fs) {
      const b = el("button", { type: "button", class: f === filter ? "on" : "" }, filterLabel(f));
      b.addEventListener("click", () => {
        filter = f;
        paint(sessions());
      });
      filterRow.appendChild(b);
    }
    const sorted = list
      .filter(matches)
      .sort((a, b) => Number(b.status === "awaiting") - Number(a.status === "awaiting") || b.updated - a.updated);
    const live = new Set(list.map((s) => s.id));
    for (const id of rows.keys()) if (!live.has(id)) rows.delete(id);
    const nodes = sorted.map(row);
    // Only a change of order or of a row touches the list.
    const same = nodes.length === listNode.children.length && nodes.every((n, i) => listNode.children[i] === n);
    if (!same) listNode.replaceChildren(...(nodes.length ? nodes : [el("li", { class: "none" }, "아직 세션이 없어요")]));
  }

  function pastActions(e: RecentEntry): HTMLElement {
    const bar = el("div", { class: "row-actions" });
    const add = (label: string, fn: () => void) => {
      const b = el("button", { type: "button" }, label);
      b.addEventListener("click", (ev) => {
        ev.stopPropagation();
        fn();
      });
      bar.appendChild(b);
    };
    const fail = (err: unknown) => showToast(errorText(err), true);
    add("대화창에서 이어 하기", () => {
      bridge.invoke(C.chat_open, { cwd: e.cwd, account: e.account, resume: e.id, fork: null, agent: e.agent }).catch(fail);
    });
    add("앱 안 터미널에서", () =>
      window.dispatchEvent(new CustomEvent("rozid:term", { detail: { open: { cwd: e.cwd, kind: e.agent === "codex" ? "codex" : "claude", resume: e.id, account: e.account } } })),
    );
    if (e.agent !== "codex") add("Claude 앱에서", () => void bridge.invoke(C.open_url, { url: `claude://resume?session=${encodeURIComponent(e.id)}` }).catch(fail));
    add("보기", () =>
      window.dispatchEvent(
        new CustomEvent("rozid:convo", {
          detail: { id: e.id, agent: e.agent, name: e.title || e.folder, cwd: e.cwd, account: e.account, status: "leaving", updated: e.last, pending: [] },
        }),
      ),
    );
    add("폴더 열기", () => void bridge.invoke(C.open_folder, { path: e.cwd }).catch(fail));
    add("명령 복사", () => void copyText(resumeCommand(e.agent, e.id, e.account, dirOf(e.account))));
    return bar;
  }

  let openPast: string | null = null;
  function paintPast(): void {
    clear(pastBox);
    if (recentMissing) return;
    const v = pastView(recent, query, showAll, Date.now());
    if (v.total === 0) return;
    pastBox.appendChild(el("h3", {}, `지난 대화 ${v.total}`));
    if (v.total >= 6) {
      const search = el("input", { type: "search", class: "past-search", placeholder: "제목·폴더로 찾기", value: query });
      search.addEventListener("input", () => {
        query = search.value;
        paintPast();
        const again = pastBox.querySelector<HTMLInputElement>(".past-search");
        again?.focus();
        again?.setSelectionRange(query.length, query.length);
      });
      pastBox.appendChild(search);
    }
    for (const g of v.groups) {
      const ul = el("ul", { class: "past-list" });
      for (const e of g.entries) {
        const li = el(
          "li",
          { class: `past-entry${openPast === e.id ? " open" : ""}`, "data-id": e.id, tabindex: 0 },
          el("span", { class: "agent" }, e.agent === "codex" ? "🏹" : "🧙"),
          el("span", { class: "name" }, e.title || e.folder || folderName(e.cwd)),
          el("span", { class: "where", title: e.cwd }, e.folder || folderName(e.cwd)),
        );
        if (openPast === e.id) li.appendChild(pastActions(e));
        li.addEventListener("click", () => {
          openPast = openPast === e.id ? null : e.id;
          paintPast();
        });
        ul.appendChild(li);
      }
      pastBox.append(el("h4", { class: "day" }, g.day), ul);
    }
    if (v.hidden > 0) {
      const more = el("button", { type: "button", class: "more" }, `더 보기 (${v.hidden})`);
      more.addEventListener("click", () => {
        showAll = true;
        paintPast();
      });
      pastBox.appendChild(more);
    }
  }

  const loadRecent = () =>
    bridge.invoke<RecentEntry[]>(C.recent_sessions).then(
      (list) => {
        recent = Array.isArray(list) ? list : [];
        paintPast();
      },
      (err) => {
        recentMissing = isNotFound(C.recent_sessions, err);
        paintPast();
      },
    );
  setTimeout(() => {
    void loadRecent();
    setInterval(loadRecent, 60_000);
  }, 1500);

  // Starting a session: folder, where, agent and account.
  newBtn.addEventListener("click", () => {
    newForm.hidden = !newForm.hidden;
    if (!newForm.hidden) paintNewForm();
  });

  function paintNewForm(): void {
    clear(newForm);
    const folders = [...new Set(recent.map((e) => e.cwd).filter(Boolean))].slice(0, 8);
    const folder = el("select", { class: "folder" }, ...folders.map((f) => el("option", { value: f }, f)));
    const pick = el("button", { type: "button" }, "폴더 고르기…");
    pick.addEventListener("click", () => {
      bridge.invoke<string | null>(C.pick_folder, { title: "세션을 열 폴더" }).then(
        (p) => {
          if (!p) return;
          folder.prepend(el("option", { value: p }, p));
          folder.value = p;
        },
        (err) => showToast(errorText(err), true),
      );
    });
    const where = el(
      "select",
      { class: "where" },
      el("option", { value: "chat" }, "대화창"),
      el("option", { value: "app" }, "앱 안 터미널"),
      el("option", { value: "wt" }, "바깥 터미널 창"),
    );
    where.value = store.get("velmora.send.where2", "chat");
    const agent = el("select", { class: "agent" }, el("option", { value: "claude" }, "Claude Code"), el("option", { value: "codex" }, "Codex"));
    agent.value = store.get("velmora.send.agent", "claude");
    const account = el("select", { class: "account" }, ...[DEFAULT_ACCOUNT, ...accounts.map((a) => a.label).filter((l) => l !== DEFAULT_ACCOUNT)].map((l) => el("option", { value: l }, l)));
    account.value = store.get("velmora.send.account", DEFAULT_ACCOUNT);
    const agentRow = el("label", {}, "에이전트 ", agent);
    const accountRow = el("label", {}, "계정 ", account);
    const sync = () => {
      agentRow.hidden = !codexFound || where.value === "wt";
      accountRow.hidden = accounts.length < 2 || (agent.value === "codex" && !agentRow.hidden);
    };
    where.addEventListener("change", sync);
    agent.addEventListener("change", sync);
    sync();
    const go = el("button", { type: "button", class: "go" }, "열기");
    go.addEventListener("click", () => {
      const dir = folder.value;
      if (!dir) {
        showToast("폴더를 골라 주세요", true);
        return;
      }
      store.set("velmora.send.where2", where.value);
      store.set("velmora.send.agent", agent.value);
      store.set("velmora.send.account", account.value);
      const ag = agentRow.hidden ? "claude" : agent.value;
      const fail = (err: unknown) => showToast(errorText(err), true);
      if (where.value === "wt") bridge.invoke(C.start_session, { dir }).catch(fail);
      else if (where.value === "app") window.dispatchEvent(new CustomEvent("rozid:term", { detail: { open: { cwd: dir, kind: ag, resume: null, account: account.value } } }));
      else bridge.invoke(C.chat_open, { cwd: dir, account: account.value, resume: null, fork: null, agent: ag }).catch(fail);
      newForm.hidden = true;
    });
    newForm.append(el("label", {}, "폴더 ", folder), pick, el("label", {}, "어디서 ", where), agentRow, accountRow, go);
  }

  watchState(paint);
}
