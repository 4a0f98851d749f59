// Browser tests of the gate against the real headless app: the real Claude
// Code CLI asks for Bash and is answered from the panel's keys; held requests
// with the batch row and the key guards; a question on the poster; the usage
// gauges and the do-not-disturb menu.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, requireTools, runCli, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "..", "..");
const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const claude = path.join(source, ".peers", "node_modules", ".bin", "claude");
if (!existsSync(claude)) throw new Error(`the pinned Claude Code CLI is missing (${claude}): run scripts/peers.sh (make test does)`);

// The agent gets its own configuration folder holding a copy of the hooks
// the app installed, with the signed command wrapped so the test sees what
// the hook client printed. (The app's own folder keeps the plain hooks: the
// app puts them back when an entry of its own is missing.)
function agentConfig(app) {
  const dir = path.join(app.root, "agent-claude");
  mkdirSync(dir, { recursive: true });
  const settings = JSON.parse(readFileSync(path.join(app.claude, "settings.json"), "utf8"));
  let wrapped = 0;
  for (const group of settings.hooks?.PermissionRequest ?? []) {
    for (const h of group.hooks ?? []) {
      if (h.type !== "command") continue;
      const script = path.join(dir, `hook-wrap-${wrapped}.sh`);
      // One file per run of the hook, written before the agent sees the
      // answer: the agent may end the hook's processes once it has read it.
      writeFileSync(script, `#!/bin/sh\nout=$(${h.command})\nprintf '%s' "$out" > '${path.join(app.root, "hook-out")}'.$(date +%s%N).$$\nprintf '%s' "$out"\n`);
      chmodSync(script, 0o755);
      h.command = script;
      wrapped++;
    }
  }
  assert(wrapped === 1, `PermissionRequest command hooks: ${JSON.stringify(settings.hooks?.PermissionRequest)}`);
  writeFileSync(path.join(dir, "settings.json"), JSON.stringify(settings, null, 2));
  return dir;
}

function startStandin(root, command) {
  const child = spawn("python3", [path.join(source, "tests", "support", "model_standin.py")], {
    env: { ...process.env, STANDIN_COMMAND: command, STANDIN_LIFETIME: "300", STANDIN_LOG: path.join(root, "standin.log") },
    // It lives while its standard input stays open.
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

function runClaude(app, configDir, standinPort) {
  const env = {
    ...app.env,
    CLAUDE_CONFIG_DIR: configDir,
    ANTHROPIC_BASE_URL: `http://127.0.0.1:${standinPort}`,
    ANTHROPIC_API_KEY: "sk-test-dummy",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    DISABLE_AUTOUPDATER: "1",
    DISABLE_TELEMETRY: "1",
  };
  const child = spawn(claude, ["-p", "run the step", "--permission-mode", "default"], { env, cwd: app.work, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const done = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  return { done, output: () => out, kill: () => child.kill("SIGKILL") };
}


const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const app = await startApp(binary, {
  before: (env, paths) => {
    const r = runCli(binary, env, ["--install-hooks"], paths.work);
    if (r.code !== 0) throw new Error(`--install-hooks failed: ${r.out}${r.err}`);
  },
});
const held = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "gate", (text) => text.includes("Failed to load resource"));
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (m) invoked.push({ name: m[1], body: r.postData() ? JSON.parse(r.postData()) : null });
  });
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  const cardCount = () => page.$$eval("#approvals li.request[data-req]", (els) => els.length);
  const cardIds = () => page.$$eval("#approvals li.request[data-req]", (els) => els.map((e) => Number(e.dataset.req)));

  // What the model stand-in was asked, for a failure's text.
  const standinLog = () => {
    const file = path.join(app.root, "standin.log");
    return existsSync(file) ? readFileSync(file, "utf8").slice(-1500) : "(none)";
  };
  const seenRuns = new Set();
  const agentDir = agentConfig(app);
  for (const [decision, key] of [["allow", "1"], ["deny", "3"]]) {
    await check(`the real claude's Bash request is answered with key ${key} (${decision})`, async () => {
      const marker = path.join(app.work, `MARKER-${decision}`);
      const standin = await startStandin(app.root, `touch ${marker}`);
      const agent = runClaude(app, agentDir, standin.port);
      try {
        const card = await page.waitForSelector("#approvals li.request[data-req]", { timeout: 90000 }).catch(() => null);
        if (!card) {
          const last = app.events().filter((e) => e.event === "rozid://state").pop();
          const panel = await page.textContent("#approvals");
          throw new Error(`no request card; claude said: ${agent.output()}\nstand-in: ${standinLog()}\nlast state: ${JSON.stringify(last?.payload).slice(0, 600)}\npanel: ${panel}`);
        }
        assert((await card.$eval(".tool", (n) => n.textContent)) === "Bash", "tool");
        const summary = await card.$eval(".summary", (n) => n.textContent);
        assert(summary.length > 0, "empty summary");
        assert((await card.$eval(".seal", (n) => n.textContent)) === "印", "seal");
        assert(await card.$("button.allow"), "no approve button");
        const label = await card.$eval("button.allow", (n) => n.textContent);
        assert(label === "결재 1", label);
        assert(!existsSync(marker), "the tool ran before the decision");
        await page.waitForTimeout(950);
        await page.keyboard.press(key);
        const code = await Promise.race([agent.done, new Promise((r) => setTimeout(() => r("timeout"), 90000))]);
        if (code === "timeout") {
          // Say where it stopped: the press, the hook client's answer, or the agent.
          const decides = invoked.filter((c) => c.name === "decide").map((c) => JSON.stringify(c.body));
          const outs = readdirSync(app.root).filter((n) => n.startsWith("hook-out.") && !seenRuns.has(n));
          throw new Error(`claude did not finish: ${agent.output()}\ndecide calls: ${decides.join(" ")}\ncards: ${await cardCount()}\nhook answers: ${outs.map((n) => readFileSync(path.join(app.root, n), "utf8")).join(" | ")}\nstand-in: ${standinLog()}`);
        }
        assert(existsSync(marker) === (decision === "allow"), `marker ${existsSync(marker)} after ${decision}: ${agent.output()}`);
        const runs = readdirSync(app.root).filter((n) => n.startsWith("hook-out.")).sort();
        const fresh = runs.filter((n) => !seenRuns.has(n));
        fresh.forEach((n) => seenRuns.add(n));
        const printed = fresh.map((n) => readFileSync(path.join(app.root, n), "utf8"));
        const answers = printed.filter(Boolean).map((l) => JSON.parse(l));
        const last = answers.find((a) => a?.hookSpecificOutput?.decision?.behavior === decision) ?? answers[0];
        const cliLog = existsSync(path.join(app.data, "cli.log")) ? readFileSync(path.join(app.data, "cli.log"), "utf8") : "";
        assert(last?.hookSpecificOutput?.decision?.behavior === decision, `hook client printed ${JSON.stringify(printed)}; cli.log ${cliLog}; claude: ${agent.output()}`);
        await until(async () => (await cardCount()) === 0, 5000, "the decided card to go");
      } finally {
        agent.kill();
        standin.stop();
      }
    });
  }

  const ask = (sid, command, extra = {}) => {
    const ctl = new AbortController();
    const answer = hookAnswer(app, {
      hook_event_name: "PermissionRequest", session_id: sid, cwd: `/home/dev/${sid}`, tool_name: "Bash", tool_input: { command }, ...extra,
    }, ctl.signal).catch((e) => ({ status: 0, body: String(e) }));
    held.push(ctl);
    return answer;
  };
  const rule = { permission_suggestions: [{ type: "addRules", rules: [{ toolName: "Bash", ruleContent: "npm test:*" }], behavior: "allow", destination: "localSettings" }] };

  await check("key 3 within 900 ms of a request's arrival is ignored, later it denies the oldest", async () => {
    // The early press comes from the page itself the moment the card is
    // drawn, so a busy page cannot delay it past the guard.
    await page.evaluate(() => {
      const obs = new MutationObserver(() => {
        if (!document.querySelector("#approvals li.request[data-req]")) return;
        obs.disconnect();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "3", bubbles: true }));
      });
      obs.observe(document.getElementById("approvals"), { childList: true, subtree: true });
    });
    const answer = ask("k-0", "ls");
    await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
    await page.waitForTimeout(400);
    const early = await cardCount();
    assert(early === 1, `the early key decided: ${early} cards, calls ${invoked.slice(-6).map((c) => c.name + JSON.stringify(c.body)).join(" ")}, poster ${await page.isVisible("#poster")}, dialogs ${await page.$$eval("dialog[open]", (d) => d.map((x) => x.id).join())}`);
    await page.waitForTimeout(600);
    await page.keyboard.press("3");
    const r = await answer;
    assert(r.body.includes('"behavior":"deny"'), r.body);
    await until(async () => (await cardCount()) === 0, 5000, "the card to go");
  });

  await check("three requests, one serious: the batch skips it; 3 denies the oldest, 2 needs the always wording and two presses", async () => {
    const hot = ask("k-1", "rm -rf build");
    await page.waitForTimeout(30);
    const always = ask("k-2", "npm test", rule);
    await page.waitForTimeout(30);
    const plain = ask("k-3", "echo hi");
    await until(async () => (await cardCount()) === 3, 10000, "three cards");
    const ids = await cardIds();
    const hotRisk = await page.$eval(`#approvals li.request[data-req="${ids[0]}"] .risk.hot`, (n) => n.textContent).catch(() => null);
    assert(hotRisk?.includes("삭제"), `oldest card's hot risk: ${hotRisk}`);
    const batch = await page.textContent("#approvals .batch .approve-all");
    assert(batch === "모두 결재 2 (위험 1건 빼고)", batch);
    assert((await page.textContent("#approvals .batch .deny-all")) === "모두 반려 3", "deny-all label");
    await page.waitForTimeout(950);
    await page.keyboard.press("3");
    assert((await hot).body.includes('"behavior":"deny"'), "the serious one was not denied");
    await until(async () => (await cardCount()) === 2, 5000, "two cards");
    // The oldest now carries the always wording.
    await page.keyboard.press("2");
    await page.waitForTimeout(500);
    assert((await cardCount()) === 2, "one press of 2 decided");
    await page.keyboard.press("2");
    const a = await always;
    assert(a.body.includes('"behavior":"allow"') && a.body.includes("updatedPermissions"), a.body);
    await until(async () => (await cardCount()) === 1, 5000, "one card");
    // Without always wording 2 does nothing, however often.
    await page.waitForTimeout(950);
    await page.keyboard.press("2");
    await page.keyboard.press("2");
    await page.waitForTimeout(500);
    assert((await cardCount()) === 1, "2 decided a request without always wording");
    assert(await page.isHidden("#approvals .batch"), "batch row with one request");
    await page.keyboard.press("1");
    assert((await plain).body.includes('"behavior":"allow"'), "the last was not allowed");
    await until(async () => (await cardCount()) === 0, 5000, "no card");
  });

  await check("the always button needs a second press within 3.5 s", async () => {
    const answer = ask("k-4", "npm test", rule);
    const btn = await page.waitForSelector("#approvals li.request button.always", { timeout: 10000 });
    await btn.click();
    assert((await btn.textContent()) === "한 번 더 = 늘 허용", await btn.textContent());
    await page.waitForTimeout(300);
    assert((await cardCount()) === 1, "decided on the first press");
    await btn.click();
    assert((await answer).body.includes("updatedPermissions"), "not always");
  });

  await check("a request that joins or leaves the panel leaves the other cards and the focus in them as they were", async () => {
    const answers = [ask("c-1", "make a"), ask("c-2", "make b")];
    await until(async () => (await cardCount()) === 2, 10000, "two cards");
    const [a, b] = await cardIds();
    // Each card shown is marked; a card built anew carries no mark.
    const marked = () => page.$$eval("#approvals li.request[data-req]", (els) => els.filter((e) => e.__kept).map((e) => Number(e.dataset.req)));
    await page.$$eval("#approvals li.request[data-req]", (els) => els.forEach((e) => (e.__kept = true)));
    await page.focus(`#approvals li.request[data-req="${a}"] button.deny`);
    const focused = () => page.evaluate(() => document.activeElement?.closest("li.request")?.dataset.req ?? null);
    answers.push(ask("c-3", "make c"));
    await until(async () => (await cardCount()) === 3, 10000, "three cards");
    assert(JSON.stringify(await marked()) === JSON.stringify([a, b]), `kept after the arrival: ${await marked()} of ${await cardIds()}`);
    assert((await focused()) === String(a), `focus after the arrival: ${await focused()}`);
    // A click from the page itself, so the focus stays where it is.
    await page.$eval(`#approvals li.request[data-req="${b}"] button.allow`, (btn) => btn.click());
    await until(async () => (await cardCount()) === 2, 5000, "the decided card gone");
    assert(JSON.stringify(await marked()) === JSON.stringify([a]), `kept after the decision: ${await marked()} of ${await cardIds()}`);
    assert((await focused()) === String(a), `focus after the decision: ${await focused()}`);
    for (const id of await cardIds()) await page.$eval(`#approvals li.request[data-req="${id}"] button.allow`, (btn) => btn.click());
    for (const r of await Promise.all(answers)) assert(r.body.includes('"behavior":"allow"'), r.body);
    await until(async () => (await cardCount()) === 0, 5000, "no card");
  });

  const question = (sid) => {
    const ctl = new AbortController();
    held.push(ctl);
    return hookAnswer(app, {
      hook_event_name: "PermissionRequest", session_id: sid, cwd: `/home/dev/${sid}`, tool_name: "AskUserQuestion",
      tool_input: {
        questions: [
          { question: "어느 브라우저?", header: "브라우저", multiSelect: false, options: [{ label: "Chromium", description: "기본" }, { label: "Firefox", description: "" }] },
          { question: "무엇을 돌릴까요?", header: "범위", multiSelect: true, options: [{ label: "단위", description: "" }, { label: "통합", description: "" }] },
        ],
      },
    }, ctl.signal).catch((e) => ({ status: 0, body: String(e) }));
  };

  await check("a question with two items: Enter waits for both answers, then sends them", async () => {
    const answer = question("q-1");
    const open = await page.waitForSelector('#approvals li.question[data-q="q-1"] button.open', { timeout: 10000 });
    await open.click();
    await page.waitForSelector("#poster:not([hidden]) .q-item", { timeout: 5000 });
    await page.waitForTimeout(1250);
    await page.keyboard.press("1");
    assert(await page.$("#poster .q-item[data-i='0'] .opt.picked"), "1 did not pick the first option");
    assert(await page.$("#poster .q-item.current[data-i='1']"), "a single pick did not move on");
    const before = invoked.filter((c) => c.name === "answer_question").length;
    assert(await page.$eval("#poster button.send", (b) => b.disabled), "send enabled with one answer");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert(invoked.filter((c) => c.name === "answer_question").length === before, "Enter sent before both were answered");
    await page.keyboard.press("2");
    await page.keyboard.press("Enter");
    const r = await answer;
    const sent = invoked.filter((c) => c.name === "answer_question").pop();
    assert(JSON.stringify(sent.body.answers) === JSON.stringify({ "어느 브라우저?": "Chromium", "무엇을 돌릴까요?": "통합" }), JSON.stringify(sent.body));
    assert(r.status === 200 && r.body.includes("hookSpecificOutput"), r.body);
    await page.waitForSelector("#poster", { state: "hidden", timeout: 5000 });
  });

  await check("the card and the poster name the always answer with the same word", async () => {
    const answer = ask("k-5", "npm test", rule);
    const card = await page.waitForSelector("#approvals li.request[data-req] button.always", { timeout: 10000 });
    const onCard = (await card.textContent()).replace(/\s*2\s*/, "");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:poster", { detail: "" })));
    const big = await page.waitForSelector("#poster:not([hidden]) button.always", { timeout: 5000 });
    const onPoster = (await big.textContent()).replace(/\s*2\s*/, "");
    assert(onCard === "늘 허용" && onPoster === onCard, `card ${onCard}, poster ${onPoster}`);
    await page.waitForTimeout(850);
    await page.keyboard.press("1");
    assert((await answer).body.includes('"behavior":"allow"'), "not allowed from the poster");
    await page.waitForSelector("#poster", { state: "hidden", timeout: 5000 });
  });

  await check("a question card with two questions shows the first and 외 1개", async () => {
    void question("q-3");
    const card = await page.waitForSelector('#approvals li.question[data-q="q-3"]', { timeout: 10000 });
    assert((await card.$eval(".summary", (n) => n.textContent)) === "어느 브라우저?", "first question");
    assert((await card.$eval(".more-questions", (n) => n.textContent)) === "외 1개", "the count of the others");
  });

  await check("keyboard only: the skip link, the poster's focus, and Tab to a question's free answer", async () => {
    // A page as a keyboard user meets it, from its first Tab.
    const kb = await context.newPage();
    watch(kb, "gate-keyboard", (text) => text.includes("Failed to load resource"));
    const sent = [];
    kb.on("request", (r) => {
      if (r.url().endsWith("/api/invoke/answer_question")) sent.push(JSON.parse(r.postData()));
    });
    await kb.goto(app.origin + "/");
    await kb.waitForSelector('body.ready #approvals li.question[data-q="q-3"]', { timeout: 15000 });
    const focused = () =>
      kb.evaluate(() => {
        const a = document.activeElement;
        const q = a?.closest(".q-item")?.dataset.i ?? "-";
        return a?.classList.contains("free") ? `free:${q}` : a?.classList.contains("opt") ? `opt:${q}` : `${a?.tagName}.${a?.className}`;
      });
    await kb.keyboard.press("Tab");
    const skip = await kb.evaluate(() => document.activeElement?.classList.contains("skip-link") && document.activeElement.textContent);
    assert(skip === "기다리는 결재 요청 1건으로 건너뛰기", `first stop: ${skip} (${await focused()})`);
    await kb.keyboard.press("Enter");
    const landed = await kb.evaluate(() => document.activeElement?.closest("li.question")?.dataset.q);
    assert(landed === "q-3", `the skip link landed on ${landed}`);
    await kb.keyboard.press("Enter");
    await kb.waitForSelector("#poster:not([hidden]) .q-item", { timeout: 5000 });
    assert(await kb.evaluate(() => document.getElementById("poster").contains(document.activeElement)), "the poster did not take the focus");
    await kb.waitForTimeout(1250);
    await kb.keyboard.press("1");
    // Tab walks the second question's options, then reaches its free answer.
    let stop = "";
    for (let i = 0; i < 6 && stop !== "free:1"; i++) {
      await kb.keyboard.press("Tab");
      stop = await focused();
    }
    assert(stop === "free:1", `Tab never reached the second question's free answer (last: ${stop})`);
    await kb.keyboard.type("둘 다 돌려요");
    await kb.keyboard.press("Enter");
    const body = await until(() => sent[0], 5000, "the answer");
    assert(JSON.stringify(body.answers) === JSON.stringify({ "어느 브라우저?": "Chromium", "무엇을 돌릴까요?": "둘 다 돌려요" }), JSON.stringify(body));
    await kb.waitForSelector("#poster", { state: "hidden", timeout: 5000 });
    assert(!(await kb.evaluate(() => document.activeElement === document.body)), "the focus was dropped when the poster closed");
    await kb.close();
  });

  await check("Tab and Shift+Tab stay inside the poster", async () => {
    const answer = question("q-4");
    await page.waitForSelector('#approvals li.question[data-q="q-4"]', { timeout: 10000 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:poster", { detail: "qq-4" })));
    await page.waitForSelector("#poster:not([hidden]) .q-item", { timeout: 5000 });
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      assert(await page.evaluate(() => document.getElementById("poster").contains(document.activeElement)), `${key} left the poster`);
    }
    await page.keyboard.press("Escape");
    // Answered here, so it waits for no later check.
    await page.evaluate(async () => {
      const r = await fetch("/api/invoke/get_state", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
      const id = (await r.json()).result.adventurers.find((a) => a.id === "q-4").question.reqId;
      await fetch("/api/invoke/answer_question", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ reqId: id, answers: { "어느 브라우저?": "Firefox", "무엇을 돌릴까요?": "단위" } }) });
    });
    assert((await answer).status === 200, "the question was not answered");
  });

  await check("a refused answer says so; an item answered elsewhere says 다른 곳에서 처리됐어요", async () => {
    void question("q-2");
    await page.route("**/api/invoke/answer_question", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "이미 끝난 요청이에요" }) }),
    );
    const open = await page.waitForSelector('#approvals li.question[data-q="q-2"] button.open', { timeout: 10000 });
    await open.click();
    await page.waitForTimeout(1250);
    await page.keyboard.press("2");
    await page.keyboard.press("1");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#poster .status")?.textContent?.startsWith("답이 전달되지 않았어요 — "), null, { timeout: 5000 });
    const text = await page.textContent("#poster .status");
    assert(text === "답이 전달되지 않았어요 — 원래 창(터미널)에서 골라 주세요 · 이미 끝난 요청이에요", text);
    await page.unroute("**/api/invoke/answer_question");
    // The note shows for 700 ms before the poster moves on, and closing the
    // second page can take longer than that on a busy machine: the page keeps
    // every status text it shows from here on.
    await page.evaluate(() => {
      const seen = (window.__statuses = []);
      new MutationObserver(() => {
        const text = document.querySelector("#poster .status")?.textContent;
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document.getElementById("poster"), { subtree: true, childList: true, characterData: true });
    });
    // Answered from somewhere else: a second page of the same app.
    const other = await context.newPage();
    await other.goto(app.origin + "/");
    await other.waitForSelector("body.ready");
    const reqId = await other.evaluate(async () => {
      const r = await fetch("/api/invoke/get_state", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
      const s = (await r.json()).result.adventurers.find((a) => a.id === "q-2");
      return s.question.reqId;
    });
    await other.evaluate(async (id) => {
      await fetch("/api/invoke/answer_question", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ reqId: id, answers: { "어느 브라우저?": "Firefox", "무엇을 돌릴까요?": "단위" } }) });
    }, reqId);
    await other.close();
    await page.waitForFunction(() => window.__statuses.includes("다른 곳에서 처리됐어요"), null, { timeout: 5000, polling: 100 });
    await page.waitForSelector("#poster", { state: "hidden", timeout: 5000 });
  });

  await check("usage gauges at 79/80/95 % show none/warn/crit; without data one button", async () => {
    assert((await page.textContent("#stamina .stamina-none")) === "스태미나 —", "no-data button");
    const now = Date.now();
    events.send(JSON.stringify({ event: "rozid://limits", payload: { 기본: { updated: now, fiveHour: { usedPct: 79, resetsAt: now + 7_200_000 }, sevenDay: { usedPct: 80, resetsAt: now + 3 * 86_400_000 }, spendPct: 95 } } }));
    await page.waitForSelector("#stamina .gauge", { timeout: 5000 });
    const gauges = await page.$$eval("#stamina .gauge", (els) => els.map((e) => `${e.dataset.kind}:${e.className}`));
    assert(JSON.stringify(gauges) === JSON.stringify(["5시간:gauge", "주간:gauge warn", "지출:gauge crit"]), gauges.join(" | "));
    const five = await page.textContent('#stamina .gauge[data-kind="5시간"]');
    assert(/^5시간 79% (1:59|2:00)$/.test(five), five);
    // An expired window counts as 0.
    events.send(JSON.stringify({ event: "rozid://limits", payload: { 기본: { fiveHour: { usedPct: 99, resetsAt: now - 1000 } } } }));
    await page.waitForFunction(() => document.querySelector('#stamina .gauge[data-kind="5시간"]')?.textContent === "5시간 0%", null, { timeout: 5000 });
  });

  await check("the do-not-disturb menu sends quietMinutes 30/60/180/10000000/0", async () => {
    const sent = [];
    for (const label of ["30분", "1시간", "3시간", "끌 때까지", "지금 끄기"]) {
      await page.click("#btn-quiet");
      await page.click(`#quiet-menu button:has-text("${label}")`);
      const call = await until(() => invoked.filter((c) => c.name === "set_prefs")[sent.length], 5000, `set_prefs for ${label}`);
      sent.push(call.body.quietMinutes);
      assert(Object.keys(call.body).join() === "quietMinutes", JSON.stringify(call.body));
    }
    assert(JSON.stringify(sent) === JSON.stringify([30, 60, 180, 10000000, 0]), JSON.stringify(sent));
  });

  await check("no securitypolicyviolation and no console error", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  for (const c of held) c.abort();
  await browser.close();
  await app.stop();
}
finish();
