// Browser tests of the animated room in headless Chromium with software WebGL
// against the real headless app, beside the theme tests: the desk with two
// requests waiting, a figure's card and its actions, names and bubbles that
// never overlap in either theme at the window's default and smallest sizes,
// and a lost WebGL context that leaves the plain hall with the approvals
// still working.
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, runCli, startApp } from "./app.mjs";
import { assert, check, finish, problems, watch } from "./checks.mjs";

async function hook(app, agent, event) {
  const res = await fetch(`http://127.0.0.1:${app.hookPort}/tessark/${agent}/${app.token}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(event),
  });
  return res.status === 200 ? res.text() : `status ${res.status}`;
}

async function session(app, agent, sid) {
  const cwd = `/home/dev/${sid}`;
  await hook(app, agent, { hook_event_name: "SessionStart", session_id: sid, cwd });
  await hook(app, agent, { hook_event_name: "UserPromptSubmit", session_id: sid, cwd, prompt: "일" });
}

// A request held until it is decided; the promise gives the hook's answer.
function held(app, sid, command) {
  return hook(app, "claude", {
    hook_event_name: "PermissionRequest", session_id: sid, cwd: `/home/dev/${sid}`, tool_name: "Bash", tool_input: { command },
  });
}

const stats = (page) => page.evaluate(() => document.getElementById("hall").sceneStats?.() ?? null);

async function clickAt(page, r) {
  const box = await page.locator("#hall").boundingBox();
  await page.mouse.click(box.x + r.x + r.w / 2, box.y + r.y + r.h / 2);
}

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const softGl = ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: softGl });
const app = await startApp(binary);
const answers = [];
let cookies = [];
try {
  await session(app, "claude", "s-a");
  await session(app, "codex", "s-b");
  await session(app, "claude", "s-c");
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "live", (text) => text.includes("Failed to load resource"));
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  // The link opens once; later browsers come in with this context's cookie.
  cookies = await context.cookies();
  await page.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 15000 });
  await page.evaluate(() => {
    window.__events = [];
    for (const name of ["rozid:poster", "rozid:convo", "rozid:work", "rozid:term", "rozid:review"]) {
      window.addEventListener(name, (e) => window.__events.push([name, e.detail?.id ?? e.detail]));
    }
  });
  const seen = () => page.evaluate(() => window.__events.splice(0));

  await check("with two requests waiting the desk opens the older one", async () => {
    answers.push(held(app, "s-c", "make"));
    await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
    answers.push(held(app, "s-a", "npm test"));
    await page.waitForFunction(() => document.querySelectorAll("#approvals li.request[data-req]").length === 2, null, { timeout: 10000 });
    const ids = await page.$$eval("#approvals li.request[data-req]", (els) => els.map((e) => Number(e.dataset.req)));
    await seen();
    await clickAt(page, (await stats(page)).places.desk);
    await page.waitForFunction(() => window.__events.length > 0, null, { timeout: 5000 });
    const got = await seen();
    assert(got[0]?.[0] === "rozid:poster" && got[0][1] === `r${Math.min(...ids)}`, `${JSON.stringify(got)}, requests ${ids}`);
    await page.keyboard.press("Escape");
  });

  await check("a figure's card offers its actions and they reach the other views", async () => {
    const at = await page.evaluate(() => document.getElementById("hall").sceneStats().figures.find((f) => f.id === "s-a"));
    assert(at, "no figure s-a");
    await clickAt(page, at);
    await page.waitForSelector("#hall .scene-card:not([hidden])", { timeout: 5000 });
    const labels = await page.$$eval("#hall .scene-card .actions button", (els) => els.map((b) => b.textContent));
    const want = ["결재하러", "대화 보기", "변경 보기", "타임라인", "터미널", "제자리로 돌려보내기"];
    assert(JSON.stringify(labels) === JSON.stringify(want), labels.join("|"));
    await seen();
    await page.click("#hall .scene-card button:has-text('타임라인')");
    // The journal opens over the room; closed again, the card is still there.
    await page.waitForSelector('dialog#work[open][data-tab="timeline"]', { timeout: 5000 });
    await page.evaluate(() => document.getElementById("work").close());
    await page.click("#hall .scene-card button:has-text('결재하러')");
    const got = await seen();
    assert(got[0]?.[0] === "rozid:work", JSON.stringify(got));
    assert(got[1]?.[0] === "rozid:poster" && String(got[1][1]).startsWith("r"), JSON.stringify(got));
    await page.keyboard.press("Escape");
  });

  await check("no securitypolicyviolation and no console error with the room running", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  await browser.close();
}

// Eight sessions in every state a bubble shows, with long Korean folder
// names and a long tool name, as a busy morning looks.
async function busyRoom(app) {
  const names = ["결제-서비스-리팩터링", "검색-색인-이전", "모바일-앱-출시준비", "사내-위키-정리", "데이터-파이프라인", "로그인-오류-수정", "디자인-시스템", "배포-스크립트"];
  for (const [i, name] of names.entries()) {
    const sid = `t-${i}`;
    const cwd = `/home/dev/${name}`;
    await hook(app, i % 3 === 1 ? "codex" : "claude", { hook_event_name: "SessionStart", session_id: sid, cwd });
    if (i === 5) continue;
    await hook(app, "claude", { hook_event_name: "UserPromptSubmit", session_id: sid, cwd, prompt: "일" });
    const tool = i === 3 ? "mcp__github__create_pull_request" : i % 2 ? "Edit" : "Bash";
    await hook(app, "claude", { hook_event_name: "PreToolUse", session_id: sid, cwd, tool_name: tool, tool_input: { file_path: `${cwd}/a.ts` } });
    if (i === 2 || i === 7) await hook(app, "claude", { hook_event_name: "Stop", session_id: sid, cwd });
    if (i === 0 || i === 4) void held(app, sid, "npm test").catch(() => {});
  }
}

// VELMORA_SHOTS names a folder for the screenshots of the checked rooms.
async function shoot(page, name) {
  if (!process.env.VELMORA_SHOTS) return;
  await page.screenshot({ path: path.join(process.env.VELMORA_SHOTS, `${name}.png`) });
}

const hit = (a, b) => a.x < b.x + b.w - 0.5 && b.x < a.x + a.w - 0.5 && a.y < b.y + b.h - 0.5 && b.y < a.y + a.h - 0.5;

// The labels and bubbles as drawn: inside the hall, none over another, none
// over another session's figure or under the cost button.
async function tagsApart(page, where) {
  const { hallSize, vault } = await page.evaluate(() => {
    const hall = document.getElementById("hall");
    const base = hall.getBoundingClientRect();
    const v = document.getElementById("vault").getBoundingClientRect();
    return {
      hallSize: { w: hall.clientWidth, h: hall.clientHeight },
      vault: v.width > 0 ? { id: "the cost button", x: v.left - base.left, y: v.top - base.top, w: v.width, h: v.height } : null,
    };
  });
  const s = await stats(page);
  const tags = [...s.labels.map((b) => ({ ...b, kind: "label" })), ...s.bubbles.map((b) => ({ ...b, kind: "bubble" }))];
  const name = (t) => `${t.kind} of ${t.id} at ${[t.x, t.y, t.w, t.h].map(Math.round).join(",")}`;
  for (const t of tags) {
    assert(t.x >= -0.5 && t.y >= -0.5 && t.x + t.w <= hallSize.w + 0.5 && t.y + t.h <= hallSize.h + 0.5, `${where}: ${name(t)} leaves the hall ${hallSize.w}x${hallSize.h}`);
    for (const o of tags) if (o !== t && hit(t, o)) throw new Error(`${where}: ${name(t)} overlaps ${name(o)}`);
    for (const f of s.figures) if (f.id !== t.id && hit(t, f)) throw new Error(`${where}: ${name(t)} covers the figure of ${f.id}`);
    if (vault && hit(t, vault)) throw new Error(`${where}: ${name(t)} lies under the cost button`);
  }
  return s;
}

// Every name and every bubble a figure has, shown.
const allShown = (s) => s.labels.length === s.figures.length && s.bubbles.length === s.figures.filter((f) => f.says).length;

// With the hooks installed, as a set-up app shows the room; without them the
// page's banner makes the hall shorter and less fits.
const rooms = [
  { theme: "fantasy-rozid", hooks: true },
  { theme: "joseon-court", hooks: true },
  { theme: "fantasy-rozid", hooks: false },
];
for (const { theme, hooks } of rooms) {
  const title = hooks ? `names and bubbles never overlap at 960x640 and 320x220, all shown at 960x640 (${theme})` : `with the hooks banner over the page, names and bubbles still never overlap at 960x640 (${theme})`;
  await check(title, async () => {
    const app = await startApp(binary, {
      config: { themeId: theme },
      before: (env, paths) => {
        if (!hooks) return;
        const r = runCli(binary, env, ["--install-hooks"], paths.work);
        if (r.code !== 0) throw new Error(`--install-hooks failed: ${r.out}${r.err}`);
      },
    });
    const b = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: softGl });
    try {
      await busyRoom(app);
      const page = await b.newPage({ viewport: { width: 960, height: 640 }, locale: "ko-KR" });
      await page.goto(app.link);
      await page.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 15000 });
      assert((await page.getAttribute("html", "data-theme")) === (theme === "joseon-court" ? "joseon-court" : "rozid-hall"), "theme not applied");
      assert((await page.waitForSelector("#server-banner.hint", { state: hooks ? "hidden" : "visible", timeout: 10000 }).then(() => true, () => false)), `the hooks banner ${hooks ? "shown" : "missing"}`);
      // Once all eight figures and both held requests have arrived.
      await page.waitForFunction(() => {
        const s = document.getElementById("hall").sceneStats();
        return s && s.figures.length === 8 && document.querySelectorAll("#approvals li.request[data-req]").length === 2;
      }, null, { timeout: 15000 });
      await page.waitForTimeout(300);
      const wide = await tagsApart(page, "960x640");
      await shoot(page, `scene-${theme}${hooks ? "" : "-banner"}-960x640`);
      if (!hooks) return;
      // At the window's default size the room has space for every name and
      // bubble.
      assert(allShown(wide), `shown: ${wide.labels.length} labels, ${wide.bubbles.length} bubbles of ${wide.figures.length} figures, ${wide.figures.filter((f) => f.says).length} with a word`);
      // Dragged onto a neighbour, a figure's tags still keep apart.
      const [a, c] = [wide.figures[0], wide.figures[1]];
      const box = await page.locator("#hall").boundingBox();
      await page.mouse.move(box.x + a.x + 20, box.y + a.y + 20);
      await page.mouse.down();
      await page.mouse.move(box.x + c.x + 30, box.y + c.y + 25, { steps: 5 });
      await page.mouse.up();
      await page.waitForTimeout(200);
      await tagsApart(page, "960x640 after a drag");
      await page.setViewportSize({ width: 320, height: 220 });
      await page.waitForFunction(() => document.getElementById("hall").clientWidth <= 320, null, { timeout: 5000 });
      await page.waitForTimeout(300);
      await tagsApart(page, "320x220");
      await shoot(page, `scene-${theme}-320x220`);
    } finally {
      await b.close();
      await app.stop();
    }
  });
}

try {
  await check("a lost WebGL context leaves the plain hall and the approvals working", async () => {
    const b = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: softGl });
    try {
      const page = await b.newPage({ viewport: { width: 1280, height: 800 } });
      await page.context().addCookies(cookies);
      await page.goto(app.origin + "/");
      await page.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 15000 });
      await page.evaluate(() => {
        const canvas = document.querySelector("#hall canvas.scene-canvas");
        const gl = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
        gl.getExtension("WEBGL_lose_context").loseContext();
      });
      await page.waitForSelector("#hall .scene-note:not([hidden])", { timeout: 10000 });
      assert((await page.getAttribute("#hall", "data-scene")) === "off", "room still on");
      assert(!(await page.$("#hall canvas.scene-canvas")), "the canvas stayed");
      assert((await page.$$("#hall .floor .figure")).length === 3, "plain figures missing");
      await page.waitForSelector("#approvals li.request button.allow", { timeout: 10000 });
      const before = await page.$$eval("#approvals li.request[data-req]", (els) => els.length);
      await page.click("#approvals li.request button.allow");
      await page.waitForFunction((n) => document.querySelectorAll("#approvals li.request[data-req]").length === n - 1, before, { timeout: 10000 });
      // The decided request is the one whose hook answers; the other still waits.
      const answer = await Promise.race([...answers, new Promise((r) => setTimeout(() => r("none"), 10000))]);
      assert(answer.includes('"allow"'), `hook answer ${answer}`);
    } finally {
      await b.close();
    }
  });
} finally {
  await app.stop();
}

finish();
