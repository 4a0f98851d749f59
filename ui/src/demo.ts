// The demo back end: invented sessions, requests, a question, chats, team and
// workshop entries, so the UI can be previewed in a plain browser. It answers
// every command of the contract with a record of the contract's shape and
// keeps no state beyond the page.
import { C, E, commands, normalizeArgs, type Args, type ArgsOf, type CommandName, type EventName, type ResultOf } from "./contract";
import { CommandError, type Bridge } from "./bridge";
import type { BoardOverview, Changes, Chat, Graph, HookStatus, Phone, Prefs, Term } from "./contract.gen";
import type { Pending, Session } from "./types";

export interface DemoOptions {
  themeId?: string | undefined;
  now?: () => number;
}

const MIN = 60_000;

function sessions(now: number): Session[] {
  const base = {
    account: "기본",
    machine: "데모 PC",
    note: null,
    question: null,
    terminalWait: false,
    terminalWhy: null,
    memMb: 180,
    companions: [],
    goals: [],
    chat: null,
    term: null,
    canType: true,
    hostId: null,
    entry: "cli",
    unseen: false,
  };
  const pending: Pending = {
    reqId: 101,
    tool: "Bash",
    summary: "npm test 실행",
    since: now - 2 * MIN,
    risks: ["명령 실행"],
    priorAllows: 3,
    priorDenies: 0,
    suggestAlways: true,
    alwaysLabel: "npm test",
    detail: [{ label: "명령", text: "npm test -- --watch=false", code: true }],
  };
  return [
    {
      ...base, id: "demo-1", agent: "claude", name: "결제 모듈 정리", cwd: "/home/demo/shop", status: "awaiting", tool: "Bash", updated: now - MIN, pending: [pending], costKrw: 1840, contextPct: 42, model: "opus", unseen: true,
      goals: [{ id: "g1", text: "결제 테스트 통과", status: "done" }, { id: "g2", text: "환불 흐름 정리", status: "in_progress" }],
    },
    { ...base, id: "demo-2", agent: "codex", name: "API 문서 갱신", cwd: "/home/demo/api", status: "questing", tool: "Edit", updated: now - 3 * MIN, pending: [], costKrw: 620, contextPct: 18, model: "gpt-5" },
    {
      ...base, id: "demo-3", agent: "claude", name: "테스트 고치기", cwd: "/home/demo/web", status: "awaiting", tool: "AskUserQuestion", updated: now - 5 * MIN, pending: [], costKrw: 310, contextPct: 63, model: "sonnet",
      question: { text: "어느 브라우저로 테스트할까요?", options: ["Chromium", "Firefox"], reqId: 102, since: now - 4 * MIN, items: [{ question: "어느 브라우저로 테스트할까요?", header: "브라우저", multi: false, options: [{ label: "Chromium", description: "기본" }, { label: "Firefox", description: "" }] }] },
    },
    { ...base, id: "demo-4", agent: "claude", name: "리팩터링", cwd: "/home/demo/core", status: "idle", tool: null, updated: now - 30 * MIN, pending: [], costKrw: 90, contextPct: 7, model: "sonnet" },
    { ...base, id: "demo-5", agent: "codex", name: "배포 스크립트", cwd: "/home/demo/ops", status: "returned", tool: null, updated: now - 50 * MIN, pending: [], costKrw: 1200, contextPct: 80, model: "gpt-5" },
  ];
}

export function createDemo(opts: DemoOptions = {}): Bridge {
  const now = opts.now ?? (() => Date.now());
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let list = sessions(now());
  const prefs: Prefs = {
    mini: false, alwaysOnTop: false, notify: true, notifyDone: true, waitSecs: 600, budgetKrw: 300000, posterAuto: true,
    themeId: opts.themeId ?? "fantasy-rozid", themeChosen: true, sleepIdleMin: 0, guideSeen: true, quietUntil: 0,
    quietHours: [], uiScale: 1, motion: "auto", look: "game",
  };
  const emit = (name: EventName, payload: unknown) => {
    for (const fn of listeners.get(name) ?? []) fn(payload);
  };
  const state = () => ({ adventurers: list });
  const afterState = () => queueMicrotask(() => emit(E.state, state()));
  const vault = {
    todayKrw: 4060, monthKrw: 81200, monthUsd: 58.4, weekKrw: 21000, lastWeekKrw: 18800, budgetKrw: 300000, budgetPct: 27,
    byAccount: [{ name: "기본", krw: 81200 }], byModel: [{ model: "opus", krw: 60100 }, { model: "sonnet", krw: 21100 }],
    byProject: [{ name: "shop", krw: 40300 }], rate: 1390, rateSource: "cached", rateDate: "2026-12-18", scannedFiles: 42,
    unknownModels: [], scanning: false,
  };
  const chat: Chat = { id: 1, agent: "claude", sid: "demo-2", cwd: "/home/demo/api", account: "기본", pid: 4242, started: now() - 3 * MIN, exited: null, busy: true, queued: 0, activity: "생각 중", error: null, lastEvent: now() - MIN, forkedFrom: null };
  const term: Term = { id: 1, kind: "shell", sid: null, cwd: "/home/demo", title: "bash", exited: null, code: null, slept: false };
  const update = { current: "0.2.16", available: null, notes: null, ready: false, checking: false, error: null, managed: false, auto: true, checked: now() };
  const phone: Phone = { paired: false, approve: true, push: "away", phones: [], subs: 0, error: null };
  const codex = { found: true, installed: true, current: true, trustRecorded: true, trusted: 2, total: 2, error: null };
  const team = { joined: true, displayName: "데모 PC", members: [{ name: "동료 PC", online: true }] };
  const ledger = {
    decisions: 12, allowed: 9, always: 2, denied: 1, inApp: 10, inTerminal: 2, waitTotalMs: 480000, waitMedianMs: 21000, turns: 40,
    recent: [{ ts: now() - 10 * MIN, result: "allow", name: "결제 모듈 정리", tool: "Bash", key: "npm test", via: "app", waitMs: 12000 }],
  };

  const hooks: HookStatus = {
    installed: true, error: null, statusline: "ours",
    accounts: [{ dir: "/home/demo/.claude", label: "기본", display: "~/.claude", installed: true, current: true, auto: true, statusline: "ours" }],
  };
  const graph: Graph = {
    nodes: [
      { row: 0, rail: 0, kind: "prompt", tool: null, cat: "prompt", text: "테스트를 고쳐 줘", ts: now() - 5 * MIN, ok: null, result: null, turn: 0, parent: null, forkFrom: null },
      { row: 1, rail: 0, kind: "tool", tool: "Bash", cat: "run", text: "npm test", ts: now() - 4 * MIN, ok: true, result: null, turn: 0, parent: 0, forkFrom: null },
    ],
    rails: 1, turns: [{ row: 0, ts: now() - 5 * MIN, end: now() - 3 * MIN, text: "테스트를 고쳐 줘", tools: { Bash: 1 }, errors: 0 }], forks: 0, truncated: false, size: 2048,
  };
  const changes: Changes = {
    git: {
      root: "/home/demo/web", branch: "main", added: 1, removed: 1, truncated: false,
      files: [{ path: "cart.ts", status: "M", added: 1, removed: 1, binary: false, truncated: false, hunks: [{ header: "@@ -1 +1 @@", lines: [{ k: "-", old: 1, new: null, text: "a + a" }, { k: "+", old: null, new: 1, text: "a + b" }] }] }],
    },
    gitError: null,
    turns: [{ prompt: "테스트를 고쳐 줘", ts: now() - 4 * MIN, edits: [{ tool: "Edit", file: "/home/demo/web/cart.ts", old: "a + a", new: "a + b", failed: false }] }],
    turnsError: null,
  };
  const board: BoardOverview = {
    repos: [
      { root: "/home/demo/shop", name: "shop", live: 1, recent: 3, last: now() - MIN },
      { root: "/home/demo/api", name: "api", live: 1, recent: 1, last: now() - 3 * MIN },
    ],
    board: {
      root: "/home/demo/shop", name: "shop", defaultBranch: "main", github: "demo/shop", githubUrl: "https://github.com/demo/shop", ghNote: null,
      branches: [
        { name: "feat/refund", worktree: "/home/demo/shop-refund", isDefault: false, dirty: 3, ahead: 4, behind: 1, unpushed: 2, upstream: "origin/feat/refund", gone: false, lastTs: now() - MIN, subject: "환불 흐름 정리", pr: 12, ci: { state: "fail", failed: ["test"], total: 2, url: "https://github.com/demo/shop/actions/runs/1" } },
        { name: "main", worktree: "/home/demo/shop", isDefault: true, dirty: 0, ahead: null, behind: null, unpushed: 0, upstream: "origin/main", gone: false, lastTs: now() - 60 * MIN, subject: "결제 테스트 통과", pr: null, ci: { state: "pass", failed: [], total: 1, url: null } },
      ],
      prs: [{ number: 12, title: "환불 흐름 정리", state: "OPEN", draft: false, url: "https://github.com/demo/shop/pull/12", branch: "feat/refund", author: "demo", updated: now() - 5 * MIN, merged: null, review: "REVIEW_REQUIRED", ci: { state: "fail", failed: ["test"], total: 2, url: "https://github.com/demo/shop/actions/runs/1" } }],
      fetched: now(),
    },
    error: null,
    sessions: [{ id: "demo-1", branch: "feat/refund", live: true, title: "결제 모듈 정리", last: now() - MIN }],
  };

  // Typed by the contract: an answer of the wrong shape does not compile, and
  // every command whose result cannot be null has one.
  const answers: { [K in CommandName as null extends ResultOf<K> ? never : K]: (a: ArgsOf<K>) => ResultOf<K> } & {
    [K in CommandName as null extends ResultOf<K> ? K : never]?: (a: ArgsOf<K>) => ResultOf<K>;
  } = {
    [C.get_state]: () => state(),
    [C.decide]: (a) => {
      list = list.map((s) => ({ ...s, pending: s.pending.filter((p) => p.reqId !== a.reqId) }));
      list = list.map((s) => (s.status === "awaiting" && s.pending.length === 0 && !s.question ? { ...s, status: "questing" } : s));
      afterState();
      return null;
    },
    [C.answer_question]: (a) => {
      list = list.map((s) => (s.question?.reqId === a.reqId ? { ...s, question: null, status: "questing" } : s));
      afterState();
      return null;
    },
    [C.mark_seen]: (a) => {
      list = list.map((s) => (s.id === a.sessionId ? { ...s, unseen: false } : s));
      afterState();
      return null;
    },
    [C.recent_sessions]: () => [
      { agent: "claude", id: "demo-old-1", cwd: "/home/demo/shop", folder: "shop", title: "장바구니 버그", account: "기본", first: now() - 86400000, last: now() - 3600000, prompts: 14, live: false },
    ],
    [C.get_transcript]: (a) => ({
      messages: a.knownSize === 2048 ? [] : [
        { role: "user", kind: "text", text: "테스트를 고쳐 줘", tool: null, ts: now() - 5 * MIN, error: null },
        { role: "assistant", kind: "tool", text: "npm test -- --watch=false", tool: "Bash", ts: now() - 4 * MIN, error: null },
        { role: "assistant", kind: "text", text: "**실패한 테스트 2개**를 고쳤어요.\n\n- `cart.test.ts`: 합계가 $n^2$ 번 계산되던 문제\n- `pay.test.ts`: 시간대\n\n```mermaid\nflowchart LR\n  A[장바구니] --> B[결제]\n```", tool: null, ts: now() - 3 * MIN, error: null },
      ],
      truncated: false, size: 2048, unchanged: a.knownSize === 2048,
    }),
    [C.chat_list]: () => [chat],
    [C.term_list]: () => [term],
    [C.attach_save]: (a) => `/tmp/demo/${String(a.name)}`,
    [C.hook_status]: () => hooks,
    [C.install_hooks]: () => hooks,
    [C.remove_hooks]: () => ({ ...hooks, installed: false }),
    [C.install_statusline]: () => hooks,
    [C.remove_statusline]: () => ({ ...hooks, statusline: "none" }),
    [C.add_account]: () => hooks,
    [C.remove_account]: () => hooks,
    [C.focus_session]: () => "window",
    [C.chat_open]: (a) => ({ ...chat, id: 2, sid: "demo-new", cwd: a.cwd, busy: false, activity: null }),
    [C.pick_files]: () => ["/home/demo/notes.md"],
    [C.term_open]: (a) => ({ ...term, id: 2, kind: a.kind, cwd: a.cwd }),
    [C.save_theme]: () => "demo-night",
    [C.market_install]: (a) => a.id,
    [C.get_graph]: () => graph,
    [C.get_changes]: () => changes,
    [C.get_board]: () => board,
    [C.get_timeline]: () => ({
      from: now() - 360 * MIN, to: now(),
      lanes: [{ id: "demo-1", kind: "session", folder: "shop", title: "결제 모듈 정리", cwd: "/home/demo/shop", branch: "feat/refund", account: "기본", first: now() - 50 * MIN, last: now() - MIN, spans: [[now() - 50 * MIN, now() - MIN]], waits: [[now() - 5 * MIN, now() - MIN]], live: true }],
      events: [
        { ts: now() - MIN, lane: "demo-1", k: "decision", text: "npm test", sub: "allow", note: "Bash|4000" },
        { ts: now() - 50 * MIN, lane: "demo-1", k: "prompt", text: "결제 모듈을 정리해 줘", sub: null, note: null },
      ],
      more: false,
      summary: { sessions: 1, prompts: 1, questions: 0, errors: 0, commits: 0, decisions: 1, allowed: 1, denied: 0, waitMs: 4 * MIN, activeMs: 49 * MIN, byFolder: [["shop", 49 * MIN]] },
      files: 1, scanMs: 3, gitError: null,
    }),
    [C.save_agent]: () => "/home/demo/.claude/agents/reviewer.md",
    [C.test_request]: () => "allow",
    [C.codex_status]: () => codex,
    [C.codex_connect]: () => codex,
    [C.codex_disconnect]: () => ({ ...codex, installed: false }),
    [C.cli_status]: () => ({ claude: "/usr/local/bin/claude", codex: "/usr/local/bin/codex", claudeLogin: true, codexLogin: true, home: "/home/demo" }),
    [C.get_prefs]: () => ({ ...prefs }),
    [C.set_prefs]: (a) => {
      const { quietMinutes, ...rest } = a;
      for (const [k, v] of Object.entries(rest)) if (v !== null && v !== undefined) Object.assign(prefs, { [k]: v });
      if (typeof quietMinutes === "number") prefs.quietUntil = quietMinutes === 0 ? 0 : now() + Math.min(quietMinutes, 10_000_000) * MIN;
      queueMicrotask(() => emit(E.prefs, null));
      return { ...prefs };
    },
    [C.get_ledger]: () => ledger,
    [C.get_vault]: () => vault,
    [C.get_limits]: () => ({ 기본: { updated: now(), fiveHour: { usedPct: 34, resetsAt: now() + 7200000 }, sevenDay: { usedPct: 12, resetsAt: now() + 86400000 * 3 }, spendPct: null, spendUsedUsd: null, spendLimitUsd: null } }),
    [C.update_status]: () => update,
    [C.update_check]: () => update,
    [C.update_auto]: (a) => ({ ...update, auto: a.on === true }),
    [C.theme_problems]: () => [{ file: "old-night.json", problem: "schema 가 1 이 아니에요(docs/THEMES.md 형식)" }],
    [C.list_themes]: () => [JSON.stringify({ schema: 1, id: "demo-night", name: "밤의 길드", author: "데모", scene: "rozid-hall", terms: { hall: "밤의 길드 홀" } })],
    [C.market_list]: () => [{ id: "demo-night", name: "밤의 길드", description: "어두운 길드 홀", author: "데모", downloads: 12, preview: { palette: {}, terms: {} } }],
    [C.account_status]: () => ({ linked: false }),
    [C.account_link]: () => ({ userCode: "DEMO-1234", verifyUrl: "https://example.invalid/link", expiresIn: 600 }),
    [C.phone_status]: () => phone,
    [C.phone_unpair]: () => phone,
    [C.phone_set]: () => phone,
    [C.phone_accept]: () => phone,
    [C.phone_pair]: () => ({ qr: "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", link: "https://example.invalid/pair#demo" }),
    [C.phone_test_push]: () => 0,
    [C.get_team]: () => team,
    // An invented code of the right form; the demo room exists nowhere.
    [C.team_code]: () => "SV1." + "A".repeat(64),
    [C.team_send]: () => "0".repeat(32),
    [C.team_feed]: () => ({ msgs: [], status: "", tool: null, at: 0, sent: [] }),
    [C.get_diary]: () => ({ level: 7, streak: 4, bestStreak: 9, todayActive: true, xp: 1320 }),
    [C.get_workshop]: () => ({
      userDir: "/home/demo/.claude",
      projects: ["/home/demo/shop"],
      agents: [{ scope: "user", root: "/home/demo/.claude", path: "/home/demo/.claude/agents/reviewer.md", name: "reviewer", description: "코드 리뷰", tools: "Read, Grep", model: "sonnet", color: "blue", body: "변경된 코드를 읽고 고칠 점을 알려 주세요." }],
      mcp: [{ scope: "project", root: "/home/demo/shop", name: "docs", kind: "stdio", command: "npx", args: ["docs-mcp"], env: [["DOCS_TOKEN", "••••••••"]], url: "", headers: [], oauth: false }],
      skills: [{ scope: "user", root: "/home/demo/.claude", name: "release-notes", description: "릴리스 노트를 씁니다", dir: "/home/demo/.claude/skills/release-notes" }],
      cli: true,
    }),
    [C.mcp_check]: (a) => `${a.name}:\n  Status: ✔ Connected`,
    [C.mcp_save]: (a) => `Added stdio MCP server ${a.name} to ${a.scope} config`,
    [C.mcp_remove]: (a) => `Removed MCP server ${a.name} from ${a.scope} config`,
  };

  return {
    live: false,
    invoke: (async (name: CommandName, args?: Args): Promise<unknown> => {
      if (!(name in commands)) throw new CommandError(`Command ${name} not found`, "notFound");
      const a = normalizeArgs(name, args);
      const fn = answers[name] as ((a: Args) => unknown) | undefined;
      return fn ? fn(a) : null;
    }) as Bridge["invoke"],
    listen: ((name: EventName, fn: (payload: unknown) => void) => {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(fn);
      return () => set.delete(fn);
    }) as Bridge["listen"],
    missing: () => false,
  };
}
