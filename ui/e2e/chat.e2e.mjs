// Browser tests of the conversation window talking to the app's own chats:
// the real Claude Code CLI and the real Codex app server, both against the
// model stand-in on loopback. A turn typed in the window reaches the model
// and its answer is rendered; a Codex command approval shows as a card.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, watch } from "./checks.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "..", "..");
const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const peer = (name) => {
  const p = path.join(source, ".peers", "node_modules", ".bin", name);
  if (!existsSync(p)) throw new Error(`the pinned ${name} CLI is missing (${p}): run scripts/peers.sh (make test does)`);
  return p;
};
const claude = peer("claude");
const codex = peer("codex");

function startStandin(log) {
  const child = spawn("python3", [path.join(source, "tests", "support", "model_standin.py")], {
    env: { ...process.env, STANDIN_COMMAND: "echo chat-e2e", STANDIN_LIFETIME: "300", STANDIN_LOG: log },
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

const standinLog = path.join(os.tmpdir(), `velmora-chat-standin-${process.pid}.log`);
const standin = await startStandin(standinLog);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const app = await startApp(binary, {
  before: (env, paths) => {
    Object.assign(env, {
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${standin.port}`,
      ANTHROPIC_API_KEY: "sk-test-dummy",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      DISABLE_AUTOUPDATER: "1",
      DISABLE_TELEMETRY: "1",
      STANDIN_KEY: "dummy",
    });
    const bin = path.join(paths.home, ".local", "bin");
    mkdirSync(bin, { recursive: true });
    symlinkSync(claude, path.join(bin, "claude"));
    symlinkSync(codex, path.join(bin, "codex"));
    writeFileSync(
      path.join(env.CODEX_HOME, "config.toml"),
      `model = "m"\nmodel_provider = "standin"\n\n[model_providers.standin]\nname = "standin"\nbase_url = "http://127.0.0.1:${standin.port}/v1"\nwire_api = "responses"\nenv_key = "STANDIN_KEY"\n`,
    );
  },
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "chat", (text) => text.includes("Failed to load resource"));
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  const invoke = (name, args) =>
    page.evaluate(
      async ([n, a]) => (await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) })).json(),
      [name, args],
    );
  const openWindow = async (sid) => {
    await page.waitForSelector(`#roster li.session[data-sid="${sid}"]`, { timeout: 20000 });
    await page.click(`#roster li.session[data-sid="${sid}"]`);
    await page.click(`#roster li.session.open button:has-text('대화 보기')`);
    await page.waitForSelector("#convo[open] .convo-input", { timeout: 10000 });
  };
  const typeTurn = async (text) => {
    await page.fill("#convo .convo-input", text);
    await page.click("#convo button.send");
  };
  const closeWindow = async () => {
    await page.keyboard.press("Escape");
    await page.waitForSelector("#convo", { state: "hidden", timeout: 5000 }).catch(() => {});
  };

  await check("a turn typed in the window reaches Claude Code's model and its answer is rendered", async () => {
    const opened = await invoke("chat_open", { cwd: app.work, account: null, resume: null, fork: null, agent: null });
    assert(opened.ok, JSON.stringify(opened));
    const sid = opened.result.sid;
    await openWindow(sid);
    await typeTurn("NOTOOL 안녕하세요");
    const answer = await page
      .waitForSelector("#convo .msg.assistant .md:has-text('stand-in done')", { timeout: 90000 })
      .catch(() => null);
    assert(answer, `no rendered answer; stand-in: ${existsSync(standinLog)}; app: ${app.stderr().slice(-800)}`);
    assert((await page.$$eval("#convo .msg.user", (els) => els.map((e) => e.textContent).join("|"))).includes("안녕하세요"), "the typed turn is not shown");
    await closeWindow();
    const closed = await invoke("chat_close", { sessionId: sid });
    assert(closed.ok, JSON.stringify(closed));
  });

  await check("a Codex chat's approval shows as a card and its answer is rendered in the window", async () => {
    const opened = await invoke("chat_open", { cwd: app.work, account: null, resume: null, fork: null, agent: "codex" });
    assert(opened.ok, JSON.stringify(opened));
    const sid = opened.result.sid;
    await openWindow(sid);
    await typeTurn("run the step");
    const card = await page.waitForSelector("#approvals li.request[data-req]", { timeout: 90000 }).catch(() => null);
    assert(card, `no approval card; app: ${app.stderr().slice(-800)}`);
    assert((await card.$eval(".tool", (n) => n.textContent)) === "Bash", "tool");
    assert((await card.$eval(".summary", (n) => n.textContent)).includes("echo chat-e2e"), "summary");
    const req = Number(await card.getAttribute("data-req"));
    const decided = await invoke("decide", { reqId: req, decision: "allow" });
    assert(decided.ok, JSON.stringify(decided));
    const answer = await page
      .waitForSelector("#convo .msg.assistant .md:has-text('stand-in done')", { timeout: 90000 })
      .catch(() => null);
    assert(answer, `no rendered Codex answer; app: ${app.stderr().slice(-800)}`);
    await closeWindow();
    await invoke("chat_close", { sessionId: sid });
  });
} finally {
  await browser.close();
  standin.stop();
  await app.stop();
}
finish();
