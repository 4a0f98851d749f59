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
import { assert, check, finish, until, watch } from "./checks.mjs";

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
  const calls = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (m) calls.push({ name: m[1] });
  });
  let newChat = null;
  const invoke = (name, args) =>
    page.evaluate(
      async ([n, a]) => (await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) })).json(),
      [name, args],
    );
  const openWindow = async (sid) => {
    // The roster redraws on every chat event while the agent works, so the
    // row is clicked in the page rather than waited on to hold still.
    await page.waitForSelector(`#roster li.session[data-sid="${sid}"]`, { timeout: 20000 });
    await page.$eval(`#roster li.session[data-sid="${sid}"]`, (li) => li.click());
    await page.waitForSelector(`#roster li.session.open button:has-text('대화 보기')`, { timeout: 10000 });
    await page.$eval(`#roster li.session.open`, (li) => [...li.querySelectorAll("button")].find((b) => b.textContent.includes("대화 보기")).click());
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

  await check("+ 새 원정 → 대화창 → 열기 opens the new chat's window, once, also when the form opens as the page loads", async () => {
    // A fresh page: the form opens before the first list of recent folders.
    await page.goto(app.origin + "/");
    await page.waitForSelector("body.ready", { timeout: 15000 });
    const loadedAt = Date.now();
    await page.click("#roster button.new-quest");
    const openedAt = Date.now() - loadedAt;
    await page.waitForSelector(`#roster .new-form select.folder option[value="${app.work}"]`, { state: "attached", timeout: 10000 });
    await page.selectOption("#roster .new-form select.where", "chat");
    if (await page.isVisible("#roster .new-form select.agent")) await page.selectOption("#roster .new-form select.agent", "claude");
    await page.selectOption("#roster .new-form select.folder", app.work);
    const chatsBefore = (await invoke("chat_list", {})).result.filter((c) => c.exited === null).length;
    const opens = () => calls.filter((c) => c.name === "chat_open").length;
    const before = opens();
    // An impatient user presses twice.
    await page.$eval("#roster .new-form button.go", (b) => {
      b.click();
      b.click();
    });
    await page.waitForSelector("#convo[open] .convo-input", { timeout: 30000 });
    await page.waitForTimeout(1000);
    assert(opens() === before + 1, `${opens() - before} chats started (form opened ${openedAt} ms after the load)`);
    const live = (await invoke("chat_list", {})).result.filter((c) => c.exited === null);
    assert(live.length === chatsBefore + 1, `${live.length} live chats, ${chatsBefore} before`);
    const newest = live.sort((a, b) => b.id - a.id)[0];
    assert((await page.getAttribute("#convo .convo-title", "title")) === newest.cwd, "the window is not the new chat's");
    assert(await page.isVisible("#convo .chat-controls button:has-text('대화 끝내기')"), "the window does not take the chat's input");
    newChat = newest.sid;
  });

  await check("a sent message shows at once, with the working sign until the turn ends, then the record's one copy", async () => {
    assert(newChat, "no chat window from the previous check");
    const text = "NOTOOL 바로 보이나요";
    await page.fill("#convo .convo-input", text);
    await page.evaluate(() => {
      window.__echo = null;
      const input = document.querySelector("#convo .convo-input");
      input.addEventListener("keydown", (e) => e.key === "Enter" && (window.__enter = performance.now()), { capture: true, once: true });
      new MutationObserver((_m, o) => {
        if (!document.querySelector("#convo .msg.echo")) return;
        window.__echo = performance.now();
        o.disconnect();
      }).observe(document.querySelector("#convo .convo-body"), { childList: true, subtree: true });
    });
    await page.focus("#convo .convo-input");
    await page.keyboard.press("Enter");
    const shown = await until(() => page.evaluate(() => window.__echo !== null && window.__echo - window.__enter), 5000, "the echo");
    assert(shown < 50, `the message showed ${shown.toFixed(1)} ms after Enter`);
    assert((await page.textContent("#convo .msg.echo .echo-text")) === text, "the echo's words");
    assert(await page.isVisible("#convo .working"), "no working sign after sending");
    await page.waitForSelector("#convo .msg.assistant .md:has-text('stand-in done')", { timeout: 90000 });
    await page.waitForSelector("#convo .working", { state: "hidden", timeout: 30000 });
    await page.waitForSelector("#convo .msg.echo", { state: "detached", timeout: 10000 });
    const mine = await page.$$eval("#convo .msg.user", (els, t) => els.filter((e) => e.textContent.includes(t)).length, text);
    assert(mine === 1, `${mine} copies of the sent message`);
    await closeWindow();
    await invoke("chat_close", { sessionId: newChat });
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
