// The real back end against the UI's contract. The built velmora runs
// headless in a private home with a real Claude Code chat (the pinned CLI
// against the model stand-in), sessions, a held request and a question made
// through its hook server, and a terminal; every command of the contract is
// called over the test socket and its answer held against the contract's
// result type, and every event the app emitted meanwhile against its payload
// type. A command the back end does not have yet must answer "notFound", and
// the test names it; none is left out silently.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commandNames, commands, conforms, errorKinds, events, type CommandName } from "../../src/contract";
import { hookAnswer, hookEvent, startApp, type StartedApp } from "../../e2e/app.mjs";

const source = path.resolve(__dirname, "..", "..", "..");
const binary = process.env.VELMORA_BINARY ?? "";
const claudeCli = path.join(source, ".peers", "node_modules", ".bin", "claude");

interface Answer {
  ok: boolean;
  result?: unknown;
  error?: unknown;
  kind?: unknown;
}

// What a call is expected to answer here: a value, a refusal (the headless
// app has no window, no network service, no terminal for the session), or
// either where the machine decides.
type Outcome = "ok" | "error" | "either";

interface Called {
  args: Record<string, unknown>;
  answer: Answer;
  expect: Outcome;
}

// Events the back end sends that the UI does not follow (it reads the
// themes again itself).
const unfollowed = new Set(["rozid://themes"]);
// Events this run must see, so their payloads were held.
const mustSee = ["rozid://state", "rozid://vault", "rozid://prefs", "rozid://server-ok", "rozid://update", "rozid://limits", "chat://list", "chat://changed", "term://list", "term://data"];

let app: StartedApp;
let standin: ChildProcess | undefined;
let socket = "";
const called = new Map<CommandName, Called>();
const missing = new Set<CommandName>();
let quitCode: number | null = null;

function ipc(cmd: string, args: Record<string, unknown>, timeoutMs = 60_000): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const conn = net.connect(socket);
    let buf = "";
    const timer = setTimeout(() => {
      conn.destroy();
      reject(new Error(`${cmd}: no answer in ${timeoutMs} ms`));
    }, timeoutMs);
    conn.on("data", (d) => {
      buf += d.toString("utf8");
      const nl = buf.indexOf("\n");
      if (nl < 0) return;
      clearTimeout(timer);
      conn.end();
      resolve(JSON.parse(buf.slice(0, nl)) as Answer);
    });
    conn.on("error", (err) => {
      clearTimeout(timer);
      reject(err);
    });
    conn.write(`${JSON.stringify({ cmd, args })}\n`);
  });
}

async function call(cmd: CommandName, args: Record<string, unknown> = {}, expect: Outcome = "ok"): Promise<Answer> {
  const answer = await ipc(cmd, args);
  called.set(cmd, { args, answer, expect });
  return answer;
}

async function until<T>(what: string, fn: () => Promise<T | undefined>, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

type Adventurer = { id: string; pending: { reqId: number }[]; question: { reqId: number | null } | null; chat: number | null };
const adventurers = async () => ((await ipc("get_state", {})).result as { adventurers: Adventurer[] }).adventurers;

function startStandin(): Promise<number> {
  const child = spawn("python3", [path.join(source, "tests", "support", "model_standin.py")], {
    env: { ...process.env, STANDIN_COMMAND: "echo contract", STANDIN_LIFETIME: "300" },
    // The stand-in ends when its standard input closes, with this test.
    stdio: ["pipe", "pipe", "inherit"],
  });
  standin = child;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the model stand-in printed no port")), 10_000);
    readline.createInterface({ input: child.stdout! }).once("line", (line) => {
      clearTimeout(timer);
      resolve(Number(line.trim()));
    });
    child.once("exit", (c) => reject(new Error(`model stand-in exited ${c}`)));
  });
}

function executable(file: string, body: string): void {
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, 0o755);
}

const git = (cwd: string, ...args: string[]) =>
  spawnSync("git", ["-c", "user.email=dev@example.com", "-c", "user.name=dev", ...args], { cwd, encoding: "utf8" });

async function scenario(): Promise<void> {
  const held = new AbortController();
  const dead = "http://127.0.0.1:9";
  const standinPort = await startStandin();
  app = await startApp(binary, {
    before: (env, paths) => {
      socket = path.join(paths.root, "ipc.sock");
      const bin = path.join(paths.home, ".local", "bin");
      mkdirSync(bin, { recursive: true });
      symlinkSync(claudeCli, path.join(bin, "claude"));
      // The desktop's openers and terminal, as programs that only succeed.
      executable(path.join(bin, "xdg-open"), "exit 0");
      executable(path.join(bin, "x-terminal-emulator"), "exit 0");
      // gh: the stand-in, answering the board's three calls with an open pull request.
      const ghAnswers = path.join(paths.root, "gh-answers");
      mkdirSync(ghAnswers, { recursive: true });
      copyFileSync(path.join(source, "tests", "support", "gh_standin.sh"), path.join(bin, "gh"));
      chmodSync(path.join(bin, "gh"), 0o755);
      writeFileSync(path.join(ghAnswers, "repo-view.json"), JSON.stringify({ nameWithOwner: "dev/shop", url: "https://github.com/dev/shop", defaultBranchRef: { name: "main" } }));
      writeFileSync(path.join(ghAnswers, "pr-list.json"), JSON.stringify([{ number: 3, title: "가게", state: "OPEN", isDraft: false, url: "https://github.com/dev/shop/pull/3", headRefName: "main", author: { login: "dev" }, updatedAt: "2024-05-01T00:00:00Z", mergedAt: null, reviewDecision: "", statusCheckRollup: [{ __typename: "CheckRun", name: "ci", status: "IN_PROGRESS", conclusion: "" }] }]));
      env.GH_STANDIN_DIR = ghAnswers;
      // The login shell: the PATH repair's question gets this PATH, a terminal gets bash.
      executable(path.join(bin, "login-shell"), `case "$*" in *__SV__*) printf '__SV__%s__SV__' "$PATH" ;; *) exec /bin/bash "$@" ;; esac`);
      Object.assign(env, {
        PATH: `${bin}:${env.PATH}`,
        SHELL: path.join(bin, "login-shell"),
        VELMORA_IPC: socket,
        VELMORA_UPDATE_URL: `${dead}/update`,
        VELMORA_SERVICE_URL: dead,
        VELMORA_FX_URL: `${dead}/fx`,
        ANTHROPIC_BASE_URL: `http://127.0.0.1:${standinPort}`,
        ANTHROPIC_API_KEY: "sk-test-dummy",
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        DISABLE_AUTOUPDATER: "1",
        DISABLE_TELEMETRY: "1",
      });
      const repo = path.join(paths.work, "shop");
      mkdirSync(repo, { recursive: true });
      git(repo, "init", "-q");
      writeFileSync(path.join(repo, "README.md"), "# 가게\n");
      git(repo, "add", ".");
      git(repo, "commit", "-q", "-m", "base");
      writeFileSync(path.join(repo, "README.md"), "# 가게\nTODO\n");
    },
  });
  const repo = path.join(app.work, "shop");
  await until("the test socket", async () => (existsSync(socket) ? true : undefined), 20_000);
  await until("the hook server", async () => ((await hookEvent(app, { hook_event_name: "SessionStart", session_id: "plain", cwd: repo }).catch(() => 0)) === 200 ? true : undefined));

  // Settings, hooks, accounts and the agent CLIs.
  await call("get_state");
  await call("get_prefs");
  await call("set_prefs", { quietMinutes: 0, motion: "calm", uiScale: 1.2 });
  await call("hook_status");
  await call("install_hooks");
  await call("install_statusline");
  const second = path.join(app.root, "claude-work");
  mkdirSync(path.join(second, "projects"), { recursive: true });
  await call("add_account", { dir: second });
  await call("remove_account", { dir: second });
  await call("codex_status");
  await call("codex_connect");
  await call("codex_disconnect");
  await call("cli_status");
  await call("retry_server");

  // A held request and a question, answered; the connection test, decided.
  void hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: "asker", cwd: repo, tool_name: "Bash", tool_input: { command: "rm -rf build" } }, held.signal).catch(() => {});
  void hookAnswer(app, {
    hook_event_name: "PermissionRequest", session_id: "quiz", cwd: repo, tool_name: "AskUserQuestion",
    tool_input: { questions: [{ question: "어느 쪽?", header: "방향", multiSelect: false, options: [{ label: "왼쪽", description: "" }, { label: "오른쪽", description: "" }] }] },
  }, held.signal).catch(() => {});
  const reqId = await until("the held request", async () => (await adventurers()).find((s) => s.id === "asker")?.pending[0]?.reqId);
  const questionId = await until("the question", async () => (await adventurers()).find((s) => s.id === "quiz")?.question?.reqId ?? undefined);
  await call("get_state");
  await call("decide", { reqId, decision: "deny" });
  await call("answer_question", { reqId: questionId, answers: { "어느 쪽?": "왼쪽" } });
  const tested = call("test_request");
  const testId = await until("the connection test's request", async () => (await adventurers()).find((s) => s.id === "sorvane-connection-test")?.pending[0]?.reqId);
  await ipc("decide", { reqId: testId, decision: "allow" });
  await tested;
  await call("get_ledger", { range: "today" });
  await call("mark_seen", { sessionId: "asker" });
  await call("focus_session", { sessionId: "asker" }, "error");
  await call("session_send", { sessionId: "asker", text: "x" }, "error");
  await call("session_type", { sessionId: "asker", text: "x", key: null }, "error");
  await call("session_interrupt", { sessionId: "asker" }, "error");
  await call("session_sleep", { sessionId: "asker" }, "error");
  await call("start_session", { dir: repo });

  // The usage windows, as Claude Code's status line reports them.
  const settings = JSON.parse(readFileSync(path.join(app.claude, "settings.json"), "utf8")) as { statusLine: { command: string } };
  const status = { session_id: "plain", cwd: repo, model: { display_name: "Opus" }, rate_limits: { five_hour: { used_percentage: 40, resets_at: 4102444800 } } };
  spawnSync("/bin/sh", ["-c", settings.statusLine.command], { env: app.env, cwd: repo, input: JSON.stringify(status), timeout: 20_000 });
  await until("the usage windows", async () => (Object.keys((await ipc("get_limits", {})).result as object).length ? true : undefined));
  await call("get_limits");
  await call("get_vault");
  await call("remove_statusline");

  // A chat with Claude Code: one turn, its record and its views.
  const opened = await call("chat_open", { cwd: repo, account: null, resume: null, fork: null, agent: null });
  const sid = (opened.result as { sid: string }).sid;
  await call("chat_send", { sessionId: sid, text: "NOTOOL 안녕하세요", images: [], files: [] });
  let lastRead: unknown = null;
  await until("the chat's answer", async () => {
    const t = await ipc("get_transcript", { sessionId: sid, knownSize: null });
    lastRead = [t, (await ipc("chat_list", {})).result];
    return t.ok && (t.result as { messages: { role: string }[] }).messages.some((m) => m.role === "assistant") ? true : undefined;
  }, 90_000).catch((err: Error) => {
    throw new Error(`${err.message}: ${JSON.stringify(lastRead).slice(0, 1500)}\n${app.stderr().slice(-1500)}`);
  });
  await until("the chat at rest", async () => {
    const list = (await ipc("chat_list", {})).result as { sid: string; busy: boolean }[];
    return list.some((c) => c.sid === sid && !c.busy) ? true : undefined;
  }, 60_000);
  await call("chat_list");
  await call("get_transcript", { sessionId: sid, knownSize: null });
  await call("attach_save", { name: "note.txt", data: Buffer.from("메모").toString("base64"), session: sid });
  await call("recent_sessions");
  await call("get_graph", { sessionId: sid });
  await call("get_changes", { sessionId: sid });
  const boardAnswer = await call("get_board", { root: null, force: true });
  expect((boardAnswer.result as { board: { prs: unknown[] } | null }).board?.prs.length, JSON.stringify(boardAnswer)).toBe(1);
  await call("get_board", { root: repo, force: false });
  await call("get_timeline", { range: "today", shift: 0 });
  await call("get_diary");
  await call("chat_interrupt", { sessionId: sid });
  await call("chat_close", { sessionId: sid });

  // A terminal.
  const term = await call("term_open", { cwd: repo, kind: "shell", resume: null, cols: 80, rows: 24, account: null });
  const id = (term.result as { id: number }).id;
  await call("term_write", { id, data: "echo hi\r" });
  await until("the terminal's output", async () => (app.events().some((e) => e.event === "term://data") ? true : undefined));
  await call("term_snapshot", { id });
  await call("term_resize", { id, cols: 90, rows: 30 });
  await call("term_list");
  await call("term_kill", { id });
  await until("the terminal's end", async () => ((await ipc("term_list", {})).result as { id: number; exited: number | null }[]).find((t) => t.id === id)?.exited ?? undefined);
  await call("term_close", { id });

  // The workshop: a sub-agent and an MCP server in the session's folder, through the real claude.
  const agent = await call("save_agent", {
    def: { scope: "project", root: repo, path: "", name: "contract-agent", description: "계약 확인", tools: "Read", model: "", color: "", body: "읽기만 하세요." },
    oldPath: null,
  });
  await call("get_workshop");
  await call("delete_agent", { path: agent.result as string });
  const tiny = { command: "python3", args: [path.join(source, "tests", "support", "mcp_servers.py"), "answer"] };
  await call("mcp_save", { scope: "local", root: repo, name: "contract", config: tiny });
  await call("mcp_check", { root: repo, name: "contract" });
  await call("mcp_remove", { scope: "local", root: repo, name: "contract" });

  // Opening, themes, updates and the maker's service (unreachable here).
  await call("open_folder", { path: repo });
  await call("open_url", { url: "https://github.com/" });
  await call("pick_folder", { title: "폴더" }, "either");
  await call("pick_files", {}, "either");
  await call("list_themes");
  await call("theme_problems");
  await call("save_theme", { raw: JSON.stringify({ schema: 1, id: "contract-night", name: "밤" }) });
  await call("delete_theme", { id: "contract-night" });
  await call("open_themes_folder");
  await call("update_status");
  await call("update_check");
  await call("update_auto", { on: false });
  await call("update_install", {}, "error");
  await call("market_list", { sort: "top" }, "error");
  await call("market_install", { id: "abc" }, "error");
  await call("account_status");
  await call("account_link", {}, "error");
  await call("account_unlink", {}, "either");
  await call("remove_hooks");

  // The team, on a relay nobody serves here (its loop only tries it, later).
  await call("get_team");
  await call("team_rotate", {}, "error");
  await call("team_code", {}, "error");
  await call("team_join", { code: "SV1.broken", relay: "https://relay.example", displayName: "PC" }, "error");
  await call("team_create", { relay: "http://127.0.0.1:9", displayName: "계약 PC" });
  const code = (await call("team_code")).result as string;
  await call("team_join", { code, relay: "http://127.0.0.1:9/", displayName: "계약 PC 2" });
  await call("team_set", { displayName: "계약", shareFolders: true });
  await call("team_approver", { pk: "AAAA", on: true }, "error");
  await call("team_approver", { pk: "AAAA", on: false });
  await call("team_talker", { pk: "AAAA", on: false });
  await call("team_rotate");

  // The phone, paired while the team's unserved relay is the room's.
  await call("phone_status");
  await call("phone_test_push", {}, "error");
  await call("phone_pair");
  await call("phone_pair");
  await call("phone_set", { approve: false, push: "always" });
  await call("phone_accept", { member: "aaaaaaaaaaaaaaaaaaaaaaaa", on: true }, "error");
  await call("phone_accept", { member: "aaaaaaaaaaaaaaaaaaaaaaaa", on: false });
  await call("phone_test_push", {}, "error");
  await call("phone_unpair");
  await call("team_leave");

  // Whatever the back end does not have answers "notFound".
  for (const name of commandNames) {
    if (called.has(name) || name === "quit_app") continue;
    const spec = commands[name];
    const args = Object.fromEntries(Object.keys(spec.args).map((k) => [k, null]));
    const answer = await ipc(name, args);
    if (answer.ok === false && answer.kind === "notFound") missing.add(name);
    else called.set(name, { args, answer, expect: "ok" });
  }

  // Last: the quit, which ends the app without an answer it waits for.
  void ipc("quit_app", {}, 5_000).catch(() => {});
  quitCode = await until("the app's end", async () => app.exitCode() ?? undefined, 15_000);
  held.abort();
}

beforeAll(async () => {
  if (!binary || !existsSync(binary)) throw new Error(`velmora executable not found (${binary || "VELMORA_BINARY unset"})`);
  if (!existsSync(claudeCli)) throw new Error(`the pinned claude CLI is missing (${claudeCli}): run scripts/peers.sh (make test does)`);
  await scenario();
}, 300_000);

afterAll(async () => {
  standin?.kill("SIGKILL");
  await app?.stop();
});

describe("the real back end's answers", () => {
  it.each(commandNames)("%s", (name) => {
    if (name === "quit_app") {
      expect(quitCode).toBe(0);
      return;
    }
    if (missing.has(name)) {
      // Not in this back end yet: said so here, and the page treats it as missing.
      console.info(`${name}: not in the back end yet`);
      return;
    }
    const c = called.get(name);
    expect(c, `${name} was never called: add it to the scenario`).toBeDefined();
    const { answer, expect: want, args } = c!;
    const where = `${name} ${JSON.stringify(args)} → ${JSON.stringify(answer).slice(0, 400)}`;
    expect(typeof answer.ok, where).toBe("boolean");
    if (answer.ok) {
      expect(want, `${where}: answered a value where a refusal was expected`).not.toBe("error");
      const why: string[] = [];
      expect(conforms(answer.result, commands[name].result, why), `${where}: ${why.join("; ")}`).toBe(true);
    } else {
      expect(want, `${where}: refused`).not.toBe("ok");
      expect(typeof answer.error, where).toBe("string");
      expect(errorKinds, where).toContain(answer.kind);
    }
  });
});

describe("the real back end's events", () => {
  it("each has the payload the contract gives it", () => {
    const seen = new Set<string>();
    const misfits = new Set<string>();
    for (const e of app.events()) {
      seen.add(e.event);
      if (unfollowed.has(e.event)) continue;
      const spec = (events as Record<string, { payload: string } | undefined>)[e.event];
      if (!spec) {
        misfits.add(`${e.event}: not in the contract`);
        continue;
      }
      const why: string[] = [];
      if (!conforms(e.payload, spec.payload, why)) misfits.add(`${e.event}: ${why.join("; ")}`);
    }
    expect([...misfits]).toEqual([]);
    expect(mustSee.filter((n) => !seen.has(n))).toEqual([]);
  });
});
