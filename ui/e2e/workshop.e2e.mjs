// Browser tests of the workshop against the real headless app: sub-agents of
// the Claude folder and of a project a session works in, skills, and MCP
// servers in .claude.json and the project's .mcp.json, with the `claude`
// stand-in of tests/support answering the MCP subcommands. The agent form
// and its templates, the two-press delete and the unsaved-edits guard, the
// masked values, the check's reading of each kind of output, and an ftp
// address refused before any call.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";
import { installClaudeStandin, recordInvokes, writeAgent, writeSkill } from "./work_fixtures.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const STORED_SECRET = "stored-secret-777";
const HEADER_SECRET = "header-secret-555";
const TYPED_SECRET = "typed-secret-9911";

let standin = null;
let project = "";
const app = await startApp(binary, {
  before: (env, paths) => {
    env.TZ = "UTC";
    standin = installClaudeStandin(env, paths);
    project = path.join(paths.work, "shop");
    mkdirSync(project, { recursive: true });
    writeAgent(path.join(paths.claude, "agents"), "reviewer", { description: "코드를 읽고 짚어 줘요", tools: "Read, Grep, mcp__docs__search", model: "sonnet", color: "blue" }, "리뷰해 주세요.");
    writeAgent(path.join(project, ".claude", "agents"), "shop-helper", { description: "가게 도우미", model: "claude-opus-4-1" }, "가게 코드를 도와요.");
    writeSkill(path.join(paths.claude, "skills"), "release-notes", "릴리스 노트를 써요");
    const stdio = (env) => ({ type: "stdio", command: "npx", args: ["srv"], env });
    writeFileSync(path.join(paths.claude, ".claude.json"), JSON.stringify({
      mcpServers: {
        "ok-srv": stdio({ TOKEN: STORED_SECRET }),
        "login-srv": { type: "http", url: "https://login.example.invalid/mcp", headers: { Authorization: `Bearer ${HEADER_SECRET}` } },
        "fail-srv": stdio({}),
        "odd-srv": stdio({}),
        "oauth-srv": { type: "http", url: "https://oauth.example.invalid/mcp", oauth: { clientId: "x" } },
      },
    }));
    writeFileSync(path.join(project, ".mcp.json"), JSON.stringify({ mcpServers: { "proj-tool": { type: "stdio", command: "echo", args: ["hi"] } } }));
    writeFileSync(standin.status, JSON.stringify({
      "login-srv": "✗ Needs authentication",
      "fail-srv": "✗ Failed to connect",
      "odd-srv": "⏳ starting",
    }));
  },
});
const calls = () => (existsSync(standin.log) ? readFileSync(standin.log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
try {
  await hookEvent(app, { hook_event_name: "SessionStart", session_id: "s-shop", cwd: project });
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 }, locale: "ko-KR" });
  watch(page, "live", (text) => text.includes("Failed to load resource"));
  const invoked = recordInvokes(page);
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  const ws = "#workshop";
  const tab = (k) => page.click(`${ws} .tabs button[data-tab="${k}"]`);
  const pick = (name) => page.click(`${ws} .ws-item:has(.name:text-is("${name}"))`);

  await check("the 🧩 button opens the workshop with each list's count and its groups", async () => {
    assert(!(await page.isDisabled("#btn-workshop")), "the workshop button is disabled");
    await page.click("#btn-workshop");
    await page.waitForSelector(`${ws}[open] .ws-item`, { timeout: 10000 });
    const tabs = await page.$$eval(`${ws} .tabs button`, (els) => els.map((b) => b.textContent));
    assert(JSON.stringify(tabs) === JSON.stringify(["하위 에이전트 2", "MCP 서버 6", "스킬 1"]), tabs.join("|"));
    const heads = await page.$$eval(`${ws} .ws-list h4`, (els) => els.map((h) => h.textContent));
    assert(JSON.stringify(heads) === JSON.stringify(["내 모든 프로젝트(사용자)", "shop · 프로젝트 공유"]), heads.join("|"));
  });

  await check("an agent's form shows its stored fields, an unknown model as an extra choice", async () => {
    await pick("reviewer");
    const form = `${ws} form.agent-form`;
    await page.waitForSelector(form);
    const ticked = await page.$$eval(`${form} input[name=tool]:checked`, (els) => els.map((e) => e.value));
    assert(JSON.stringify(ticked) === JSON.stringify(["Read", "Grep"]), ticked.join(","));
    assert((await page.inputValue(`${form} input[name=tools-extra]`)) === "mcp__docs__search", "free tools");
    assert((await page.inputValue(`${form} select[name=model]`)) === "sonnet", "model");
    await pick("shop-helper");
    const models = await page.$$eval(`${form} select[name=model] option`, (els) => els.map((o) => o.value));
    assert(JSON.stringify(models) === JSON.stringify(["inherit", "sonnet", "opus", "haiku", "claude-opus-4-1"]), models.join(","));
    assert((await page.inputValue(`${form} select[name=model]`)) === "claude-opus-4-1", "stored model chosen");
  });

  await check("the templates fill the form (name, tools, model, colour) and one saves as a file", async () => {
    const want = [
      ["코드 리뷰어", "code-reviewer", ["Read", "Grep", "Glob", "Bash"], "inherit", "blue"],
      ["테스트 작성자", "test-writer", ["Read", "Grep", "Glob", "Edit", "Write", "Bash"], "inherit", "green"],
      ["문서 정리", "doc-keeper", ["Read", "Grep", "Glob", "Edit", "Write"], "haiku", "yellow"],
      ["빈 에이전트", "", [], "inherit", ""],
    ];
    const form = `${ws} form.agent-form`;
    for (const [label, name, tools, model, color] of want) {
      await page.click(`${ws} button.add`);
      await page.click(`${ws} .templates button:text-is("${label}")`);
      await page.waitForSelector(`${form} h3:text-is("새 에이전트")`);
      const got = [
        await page.inputValue(`${form} input[name=name]`),
        await page.$$eval(`${form} input[name=tool]:checked`, (els) => els.map((e) => e.value)),
        await page.inputValue(`${form} select[name=model]`),
        await page.inputValue(`${form} select[name=color]`),
      ];
      assert(JSON.stringify(got) === JSON.stringify([name, tools, model, color]), `${label}: ${JSON.stringify(got)}`);
      if (label === "빈 에이전트") assert((await page.getAttribute(`${form} input[name=name]`, "placeholder")) === "code-reviewer", "placeholder");
    }
    await page.click(`${ws} button.add`);
    await page.click(`${ws} .templates button:text-is("코드 리뷰어")`);
    await page.click(`${form} button.save`);
    const file = path.join(app.claude, "agents", "code-reviewer.md");
    await page.waitForSelector(`${form} .ws-result:has-text("저장했어요")`, { timeout: 10000 });
    const said = await page.textContent(`${form} .ws-result`);
    assert(said === `저장했어요 — 새로 여는 세션부터 /agents 에 보여요 (${file})`, said);
    const text = readFileSync(file, "utf8");
    assert(text.includes("tools: Read, Grep, Glob, Bash") && text.includes("color: blue"), text);
    assert((await page.getAttribute(form, "data-path")) === file, "the saved path is the form's path now");
  });

  await check("leaving unsaved edits takes a second press within 4 s", async () => {
    const form = `${ws} form.agent-form`;
    await pick("reviewer");
    await page.fill(`${form} input[name=description]`, "고치는 중");
    await pick("shop-helper");
    const note = await page.textContent(`${ws} .ws-guard`);
    assert(note === "고치던 내용을 저장하지 않았어요 — 한 번 더 누르면 버리고 넘어가요", `note ${note}`);
    assert((await page.inputValue(`${form} input[name=name]`)) === "reviewer", "the form moved on at the first press");
    await pick("shop-helper");
    assert((await page.inputValue(`${form} input[name=name]`)) === "shop-helper", "the second press did not move on");
    // Clean again: moving on needs one press.
    await pick("reviewer");
    assert((await page.inputValue(`${form} input[name=description]`)) === "코드를 읽고 짚어 줘요", "the dropped edit came back");
  });

  await check("deleting an agent takes a second press and leaves a copy in backups", async () => {
    await page.waitForSelector(`${ws}[open] .ws-item`);
    await pick("code-reviewer");
    const form = `${ws} form.agent-form`;
    const del = `${form} button.danger`;
    await page.click(del);
    assert((await page.textContent(del)) === "한 번 더 누르면 지워요(사본은 backups 에)", await page.textContent(del));
    const file = path.join(app.claude, "agents", "code-reviewer.md");
    assert(existsSync(file), "the first press deleted");
    await page.click(del);
    await until(() => !existsSync(file), 5000, "the file to go");
    const copies = readdirSync(path.join(app.data, "backups", "agents"));
    assert(copies.some((f) => f.endsWith("code-reviewer.md")), copies.join(","));
    await page.waitForFunction(() => !document.querySelector('#workshop .ws-item[data-path$="code-reviewer.md"]'));
  });

  await check("MCP values stay masked; the stored secret never reaches the page", async () => {
    await tab("mcp");
    await pick("ok-srv");
    const form = `${ws} form.mcp-form`;
    assert((await page.inputValue(`${form} textarea[name=env]`)) === "TOKEN=••••••", await page.inputValue(`${form} textarea[name=env]`));
    assert(await page.getAttribute(`${form} textarea[name=env]`, "readonly") !== null, "masked values are editable");
    await page.click(`${form} button.reveal`);
    assert((await page.inputValue(`${form} textarea[name=env]`)) === "TOKEN=••••••••", "the revealed value is the back end's mask");
    await pick("login-srv");
    assert((await page.inputValue(`${form} textarea[name=headers]`)) === "Authorization: ••••••", await page.inputValue(`${form} textarea[name=headers]`));
    const html = await page.content();
    assert(!html.includes(STORED_SECRET) && !html.includes(HEADER_SECRET), "a stored secret is in the page");
  });

  await check("the check's output reads as connected, login, failed or shown as is; a user server sends an empty root", async () => {
    const form = `${ws} form.mcp-form`;
    const table = [
      ["ok-srv", "ok", "✓ 연결됐어요"],
      ["login-srv", "login", "⚠ 로그인이 필요한 서버예요 — Claude Code 에서 /mcp 로 로그인해 주세요"],
      ["fail-srv", "fail", "✗ 연결하지 못했어요 — 명령·인자·환경 변수를 확인해 주세요"],
      ["odd-srv", "unknown", "결과를 아래에 보여 드려요"],
      ["nope-srv", "fail", "✗ 연결하지 못했어요 — 명령·인자·환경 변수를 확인해 주세요"],
    ];
    for (const [name, level, text] of table) {
      if (name === "nope-srv") continue;
      await pick(name);
      invoked.length = 0;
      await page.click(`${form} button.check`);
      await page.waitForSelector(`${form} .ws-result.check .verdict`, { timeout: 10000 });
      const got = [await page.textContent(`${form} .verdict`), await page.getAttribute(`${form} .ws-result`, "class")];
      assert(got[0] === text && got[1].includes(level), `${name}: ${JSON.stringify(got)}`);
      const sent = invoked.find((c) => c.name === "mcp_check");
      assert(sent && sent.args.root === "" && sent.args.name === name, `${name}: ${JSON.stringify(sent)}`);
    }
    const raw = await page.textContent(`${form} .raw`);
    assert(raw.includes("Status: ⏳ starting"), raw);
  });

  await check("a project's stdio check runs its command only at the second press", async () => {
    await pick("proj-tool");
    const form = `${ws} form.mcp-form`;
    const before = calls().length;
    await page.click(`${form} button.check`);
    assert((await page.textContent(`${form} button.check`)) === "한 번 더 — 'echo' 를 실제로 실행해요", await page.textContent(`${form} button.check`));
    await page.waitForTimeout(300);
    assert(calls().length === before, "the first press ran claude");
    await page.click(`${form} button.check`);
    await page.waitForSelector(`${form} .ws-result.check .verdict`, { timeout: 10000 });
    const last = calls().at(-1);
    assert(last.cwd === project && last.args.join(" ") === "mcp get -- proj-tool", JSON.stringify(last));
  });

  await check("an OAuth server is read-only apart from check and delete", async () => {
    await pick("oauth-srv");
    const form = `${ws} form.mcp-form`;
    assert(await page.isHidden(`${form} button.save`), "save offered");
    assert(await page.isVisible(`${form} button.check`) && await page.isVisible(`${form} button.danger`), "check or delete missing");
    assert((await page.getAttribute(`${form} input[name=url]`, "readonly")) !== null, "address editable");
  });

  await check("an ftp address and an empty command are refused before any call", async () => {
    const form = `${ws} form.mcp-form`;
    await page.click(`${ws} button.add`);
    await page.waitForSelector(`${form} h3:text-is("새 MCP 서버")`);
    await page.fill(`${form} input[name=name]`, "files");
    invoked.length = 0;
    const before = calls().length;
    await page.click(`${form} button.save`);
    assert((await page.textContent(`${form} .ws-result`)) === "명령을 적어 주세요", await page.textContent(`${form} .ws-result`));
    await page.selectOption(`${form} select[name=kind]`, "http");
    await page.fill(`${form} input[name=url]`, "ftp://files.example.invalid/mcp");
    await page.click(`${form} button.save`);
    assert((await page.textContent(`${form} .ws-result`)) === "http(s) 주소를 적어 주세요", await page.textContent(`${form} .ws-result`));
    await page.waitForTimeout(300);
    assert(!invoked.some((c) => c.name === "mcp_save") && calls().length === before, JSON.stringify(invoked));
  });

  await check("a new server saves through claude, and its typed value is masked in a check's output", async () => {
    const form = `${ws} form.mcp-form`;
    await page.selectOption(`${form} select[name=kind]`, "stdio");
    await page.fill(`${form} input[name=command]`, "npx");
    await page.fill(`${form} textarea[name=args]`, "docs-mcp\n--port 1");
    await page.fill(`${form} textarea[name=env]`, `API_KEY=${TYPED_SECRET}`);
    await page.click(`${form} button.save`);
    await page.waitForFunction(() => !/하는 중/.test(document.querySelector("#workshop .ws-result")?.textContent ?? "하는 중"), null, { timeout: 15000 });
    assert(await page.$(`${ws} .ws-item.current:has(.name:text-is("files"))`), `not listed: ${await page.textContent(`${ws} .ws-pane`)}`);
    const said = await page.textContent(`${form} .ws-result`);
    assert(said === "Added stdio MCP server files to user config", said);
    const stored = JSON.parse(readFileSync(path.join(app.claude, ".claude.json"), "utf8")).mcpServers.files;
    assert(JSON.stringify(stored) === JSON.stringify({ type: "stdio", command: "npx", args: ["docs-mcp", "--port 1"], env: { API_KEY: TYPED_SECRET } }), JSON.stringify(stored));
    await page.click(`${form} button.check`);
    await page.waitForSelector(`${form} .raw`, { state: "attached", timeout: 10000 });
    const raw = await page.textContent(`${form} .raw`);
    assert(raw.includes("API_KEY=••••••") && !raw.includes(TYPED_SECRET), raw);
  });

  await check("the skills list opens a skill's folder", async () => {
    await tab("skills");
    invoked.length = 0;
    await page.click(`${ws} .skill button.open`);
    await until(() => invoked.find((c) => c.name === "open_folder"), 5000, "open_folder");
    const sent = invoked.find((c) => c.name === "open_folder");
    assert(sent.args.path === path.join(app.claude, "skills", "release-notes"), JSON.stringify(sent));
  });

  await check("no console error or policy violation", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
} finally {
  await browser.close();
  await app.stop();
}
finish();
