// Browser tests of the conversation window's flow graph and changes view on a
// real session: the pinned Claude Code CLI, run in print mode against the
// model stand-in, writes a new file, edits a tracked one and fails a second
// edit in a real git repository; the app then shows that session's graph and
// its uncommitted changes beside the edits per turn. A rewound conversation
// (a fixture shaped like the agent's own) shows its fork on a second rail.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "..", "..");
const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const claude = path.join(source, ".peers", "node_modules", ".bin", "claude");
if (!existsSync(claude)) throw new Error(`the pinned claude CLI is missing (${claude}): run scripts/peers.sh (make test does)`);
// Screenshots for a person to look at; VELMORA_SHOTS names their folder.
const SHOTS = process.env.VELMORA_SHOTS ?? path.join(os.tmpdir(), "velmora-shots");

function startStandin() {
  const child = spawn("python3", [path.join(source, "tests", "support", "model_standin.py")], {
    env: { ...process.env, STANDIN_COMMAND: "git status --short", STANDIN_LIFETIME: "300" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the model stand-in printed no port")), 10000);
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve({ port: Number(line.trim()), stop: () => child.kill("SIGKILL") });
    });
    child.once("exit", (c) => reject(new Error(`model stand-in exited ${c}`)));
  });
}

const git = (cwd, ...args) => {
  const r = spawnSync("git", ["-c", "user.email=dev@example.com", "-c", "user.name=dev", ...args], { cwd, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`git ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
};

// One real session of three prompts: a new note, an edit of README.md, and
// the same edit again, which fails because its text is gone. Run before the
// app starts, as a session the user had earlier in the day.
async function realSession(paths) {
  const repo = path.join(paths.work, "shop");
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q");
  writeFileSync(path.join(repo, "README.md"), "# 가게\nTODO: 합계 고치기\n");
  writeFileSync(path.join(repo, "cart.js"), "export const total = (xs) => xs.reduce((a, b) => a + b, 0);\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "base");
  const standin = await startStandin();
  const env = {
    PATH: process.env.PATH,
    HOME: paths.home,
    LANG: "C.UTF-8",
    CLAUDE_CONFIG_DIR: paths.claude,
    ANTHROPIC_BASE_URL: `http://127.0.0.1:${standin.port}`,
    ANTHROPIC_API_KEY: "sk-test-dummy",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    DISABLE_AUTOUPDATER: "1",
    DISABLE_TELEMETRY: "1",
  };
  const sid = "5b0e7a2c-1d3f-4e6a-8b9c-0d1e2f3a4b5c";
  const prompts = [
    `노트를 하나 써 줘 WRITE:${repo}/notes.md`,
    `README 의 TODO 를 DONE 으로 고쳐 줘 EDIT:${repo}/README.md`,
    `한 번 더 고쳐 줘 EDIT:${repo}/README.md`,
  ];
  try {
    for (const [i, p] of prompts.entries()) {
      const r = spawnSync(claude, ["-p", p, i === 0 ? "--session-id" : "--resume", sid, "--allowedTools", "Write", "Edit", "Bash"], {
        cwd: repo, env, encoding: "utf8", timeout: 90000, input: "",
      });
      if (r.status !== 0) throw new Error(`claude -p (${i + 1}) exited ${r.status}: ${r.stdout}\n${r.stderr}`);
    }
  } finally {
    standin.stop();
  }
  const file = path.join(paths.claude, "projects", repo.replace(/[^A-Za-z0-9]/g, "-"), `${sid}.jsonl`);
  if (!existsSync(file)) throw new Error(`claude wrote no transcript at ${file}`);
  return { sid, repo, file };
}

let session;
let forkSid;
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const app = await startApp(binary, {
  before: async (env, paths) => {
    session = await realSession(paths);
    forkSid = "7d1c2b9e-4f6a-4c3e-9a51-2f0e8b6d4a10";
    const dir = path.join(paths.claude, "projects", "-home-dev-shop");
    mkdirSync(dir, { recursive: true });
    copyFileSync(path.join(source, "tests", "fixtures", "graph", "fork.jsonl"), path.join(dir, `${forkSid}.jsonl`));
  },
});
try {
  mkdirSync(SHOTS, { recursive: true });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "history", (text) => text.includes("Failed to load resource"));
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (m) invoked.push({ name: m[1], body: r.postData() ? JSON.parse(r.postData()) : null });
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  const invoke = (name, args) =>
    page.evaluate(
      async ([n, a]) => (await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) })).json(),
      [name, args],
    );

  await check("the real session opens from the roster's past conversations", async () => {
    // The app learns of the session from its transcript; the roster lists it.
    const entry = `#roster .past-entry[data-id="${session.sid}"]`;
    await until(async () => {
      if (await page.$(entry)) return true;
      await page.reload();
      await page.waitForSelector("body.ready", { timeout: 15000 });
      return !!(await page.waitForSelector(entry, { timeout: 3000 }).catch(() => null));
    }, 40000, "the session in 지난 대화");
    await page.click(entry);
    await page.click(`#roster .past-entry.open button:text-is('보기')`);
    await page.waitForSelector("#convo[open]", { timeout: 10000 });
  });

  await check("흐름 그래프 draws the session's prompts, tool calls and the failed edit from get_graph", async () => {
    await page.click("#convo .tabs button:has-text('흐름 그래프')");
    await page.waitForSelector("#convo .graph-view .graph-rows .node", { timeout: 15000 });
    const asked = invoked.filter((c) => c.name === "get_graph");
    assert(asked.length === 1 && asked[0].body.sessionId === session.sid, JSON.stringify(asked));
    const g = (await invoke("get_graph", { sessionId: session.sid })).result;
    const rows = await page.$$eval("#convo .graph-rows .node", (els) =>
      els.map((e) => ({ kind: e.dataset.kind, rail: e.dataset.rail, text: e.querySelector(".text").textContent, fail: e.classList.contains("fail") })));
    assert(rows.length === g.nodes.length, `${rows.length} rows for ${g.nodes.length} nodes`);
    const prompts = rows.filter((r) => r.kind === "prompt").map((r) => r.text);
    assert(prompts.length === 3 && prompts[0].startsWith("노트를 하나 써 줘"), prompts.join(" | "));
    const tools = g.nodes.filter((n) => n.kind === "tool").map((n) => `${n.tool}:${n.cat}:${n.ok}`);
    assert(tools.join(",") === "Write:edit:true,Edit:edit:true,Edit:edit:false", tools.join(","));
    assert(rows.filter((r) => r.fail).length === 1, "the failed edit is not marked");
    assert(g.turns.length === 3 && g.turns[2].errors === 1 && g.turns[2].tools.edit === 1, JSON.stringify(g.turns));
    assert(g.rails === 1 && g.forks === 0 && g.truncated === false, JSON.stringify({ rails: g.rails, forks: g.forks }));
    // Every row hangs on its parent: the rails picture has one edge per parented node.
    const edges = await page.$$eval("#convo .graph-rails .edge", (els) => els.length);
    assert(edges === g.nodes.filter((n) => n.parent !== null).length, `${edges} edges`);
    const summary = await page.textContent("#convo .graph-rows .node[data-row='" + g.turns[2].row + "'] .turn-tools");
    assert(summary === "고침 1 · 실패 1", summary);
    await page.screenshot({ path: path.join(SHOTS, "graph-flow.png") });
  });

  await check("변경 보기 shows the folder's uncommitted changes beside the edits per turn from get_changes", async () => {
    await page.click("#convo .tabs button:has-text('변경 보기')");
    await page.waitForSelector("#convo .changes-view .git-sum", { timeout: 20000 });
    assert(invoked.some((c) => c.name === "get_changes" && c.body.sessionId === session.sid), "get_changes not called");
    assert((await page.textContent("#convo .git-sum")) === "2파일 +3 −1", await page.textContent("#convo .git-sum"));
    const files = await page.$$eval("#convo .file", (els) => els.map((e) => `${e.querySelector(".status").textContent} ${e.dataset.path} ${e.querySelector(".count").textContent}`));
    assert(files.join(",") === "M README.md +1 −1,? notes.md +2 −0", files.join(","));
    const added = await page.$$eval("#convo .file[data-path='README.md'] .line.add .code", (els) => els.map((e) => e.textContent));
    assert(added.join() === "DONE: 합계 고치기", added.join());
    const turns = await page.$$eval("#convo .turns-part .turn", (els) =>
      els.map((t) => ({
        prompt: t.querySelector(".prompt").textContent,
        edits: [...t.querySelectorAll(".edit")].map((e) => `${e.querySelector(".tool").textContent}${e.classList.contains("failed") ? "!" : ""}`),
        bad: t.querySelector(".bad")?.textContent ?? null,
      })));
    // Newest first: the failed edit, the edit, the note.
    assert(turns.length === 3, JSON.stringify(turns));
    assert(turns[0].prompt.startsWith("한 번 더") && turns[0].edits.join() === "Edit!" && turns[0].bad === "실패(적용 안 됨)", JSON.stringify(turns[0]));
    assert(turns[1].edits.join() === "Edit" && turns[2].edits.join() === "Write", JSON.stringify(turns));
    assert(await page.$("#convo .changes-view.split"), "not side by side by default");
    await page.screenshot({ path: path.join(SHOTS, "graph-changes.png") });
  });

  await check("the one-column choice is remembered and 새로 고침 reads the folder again", async () => {
    await page.click("#convo .changes-bar button.layout");
    assert(!(await page.$("#convo .changes-view.split")), "still split");
    assert((await page.evaluate(() => localStorage.getItem("sorvane.review.split"))) === "0", "choice not stored");
    writeFileSync(path.join(session.repo, "cart.js"), "export const total = (xs) => xs.reduce((a, b) => a + b, 0) * 1;\n");
    const before = invoked.filter((c) => c.name === "get_changes").length;
    await page.click("#convo .changes-bar button.refresh");
    await until(async () => (await page.textContent("#convo .git-sum").catch(() => "")) === "3파일 +4 −2", 10000, "the refreshed sum");
    assert(invoked.filter((c) => c.name === "get_changes").length === before + 1, "refresh did not call get_changes");
    assert(!(await page.$("#convo .changes-view.split")), "refresh forgot the layout");
    await page.screenshot({ path: path.join(SHOTS, "graph-changes-column.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector("#convo", { state: "hidden" });
  });

  await check("the roster's changes dialog opens with its title and the stored layout", async () => {
    await page.evaluate(([sid, cwd]) => {
      window.dispatchEvent(new CustomEvent("rozid:review", { detail: { id: sid, agent: "claude", name: "가게", cwd, status: "leaving", pending: [] } }));
    }, [session.sid, session.repo]);
    await page.waitForSelector("#review[open] .changes-view .git-sum", { timeout: 15000 });
    assert((await page.textContent("#review h2")) === "변경 보기 — 가게", await page.textContent("#review h2"));
    assert(!(await page.$("#review .changes-view.split")), "the stored one-column choice is not used");
    await page.keyboard.press("Escape");
  });

  await check("a rewound conversation forks onto a second rail", async () => {
    await page.evaluate((sid) => {
      window.dispatchEvent(new CustomEvent("rozid:convo", { detail: { id: sid, agent: "claude", name: "장바구니 버그", cwd: "/home/dev/shop", status: "leaving", pending: [] } }));
    }, forkSid);
    await page.waitForSelector("#convo[open]", { timeout: 10000 });
    await page.click("#convo .tabs button:has-text('흐름 그래프')");
    await page.waitForSelector("#convo .graph-view .graph-rows .node", { timeout: 15000 });
    const forks = await page.$$eval("#convo .graph-rows .node[data-fork]", (els) => els.map((e) => `${e.dataset.row}<${e.dataset.fork}@${e.dataset.rail}`));
    assert(forks.join() === "6<3@1,10<8@1", forks.join());
    assert((await page.getAttribute("#convo .graph-view", "data-rails")) === "2", "rails");
    assert((await page.$$eval("#convo .graph-rails .edge.fork", (els) => els.length)) === 2, "fork edges");
    assert((await page.textContent("#convo .graph-sum")).startsWith("노드 11 · 턴 5 · 갈래 2"), await page.textContent("#convo .graph-sum"));
    await page.screenshot({ path: path.join(SHOTS, "graph-fork.png") });
    await page.keyboard.press("Escape");
  });

  await check("a session without a transcript shows the app's error in the graph view", async () => {
    await page.evaluate(() => {
      window.dispatchEvent(new CustomEvent("rozid:convo", { detail: { id: "no-such-session", agent: "claude", name: "없음", cwd: "/x", status: "leaving", pending: [] } }));
    });
    await page.waitForSelector("#convo[open]", { timeout: 10000 });
    await page.click("#convo .tabs button:has-text('흐름 그래프')");
    await page.waitForSelector("#convo .convo-body p.error", { timeout: 10000 });
    assert((await page.textContent("#convo .convo-body p.error")) === "이 세션의 기록 파일을 찾지 못했어요", await page.textContent("#convo .convo-body p.error"));
    await page.keyboard.press("Escape");
  });

  await check("no console error", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  await browser.close();
  await app.stop();
}
finish();
