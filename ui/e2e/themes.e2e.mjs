// Browser tests of the themes and the scene against the real headless app:
// choosing the court theme from the settings survives a reload, an unknown
// theme falls back to the hall, a stored theme's term stays text, the copy
// of a built-in theme; the scene with software WebGL (figures by agent, the
// desk, the hidden window, the frame cap) and the approvals without WebGL.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, hookEvent, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const SOFT_GL = ["--use-gl=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];
const NO_GL = ["--disable-webgl", "--disable-3d-apis"];
// Software WebGL reports its slow paths as console warnings, never errors.
const ignore = (text) => text.includes("Failed to load resource");

async function codexEvent(app, event) {
  await fetch(`http://127.0.0.1:${app.hookPort}/tessark/codex/${app.token}`, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(event),
  });
}

async function openPage(browser, app, { link = true, routes } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "themes", ignore);
  if (routes) await routes(page);
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(link ? app.link : app.origin + "/");
  await page.waitForSelector("body.ready", { timeout: 20000 });
  return { context, page, events: () => events };
}

const soft = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: SOFT_GL });
const app = await startApp(binary);
const held = [];
try {
  await hookEvent(app, { hook_event_name: "SessionStart", session_id: "th-1", cwd: "/home/dev/a" });
  await codexEvent(app, { hook_event_name: "SessionStart", session_id: "th-2", cwd: "/home/dev/b" });
  await hookEvent(app, { hook_event_name: "SessionStart", session_id: "th-3", cwd: "/home/dev/c" });
  const { context, page, events } = await openPage(soft, app);

  await check("three sessions give three figures typed by agent", async () => {
    await page.waitForFunction(() => document.getElementById("hall")?.dataset.scene === "on", null, { timeout: 20000 });
    const list = await page.evaluate(async () => {
      const r = await fetch("/api/invoke/get_state", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
      return (await r.json()).result.adventurers.map((a) => a.agent);
    });
    const want = list.map((a) => (a === "codex" ? "archer" : "wizard")).join(",");
    await page.waitForFunction((w) => document.getElementById("hall").dataset.figures === w, want, { timeout: 10000 });
    assert(list.includes("codex") && list.length === 3, list.join(","));
  });

  // The room tells where its places are drawn.
  const clickDesk = async () => {
    const box = await page.locator("#hall").boundingBox();
    const r = await page.evaluate(() => document.getElementById("hall").sceneStats().places.desk);
    await page.mouse.click(box.x + r.x + r.w / 2, box.y + r.y + r.h / 2);
  };

  await check("clicking the desk opens the ledger when nothing waits, else the oldest request", async () => {
    await clickDesk();
    await page.waitForSelector("dialog#ledger[open]", { timeout: 5000 });
    await page.keyboard.press("Escape");
    const ctl = new AbortController();
    held.push(ctl);
    void hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: "th-1", cwd: "/home/dev/a", tool_name: "Bash", tool_input: { command: "ls" } }, ctl.signal).catch(() => {});
    const card = await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
    const id = await card.getAttribute("data-req");
    await clickDesk();
    await page.waitForSelector("#poster:not([hidden])", { timeout: 5000 });
    assert((await page.textContent("#poster .count")) === "1 / 1", "poster count");
    assert((await page.textContent("#poster .summary")).includes("ls"), "poster shows another request");
    await page.keyboard.press("Escape");
    void id;
  });

  await check("the frame rate stays within the 30 fps cap; rozid://visible false stops the ticker", async () => {
    const frames = () => page.evaluate(() => document.getElementById("hall").sceneStats().frames);
    const a = await frames();
    await page.waitForTimeout(2000);
    const b = await frames();
    assert(b - a > 5 && b - a <= 2 * 30 + 3, `${b - a} frames in 2 s`);
    events().send(JSON.stringify({ event: "rozid://visible", payload: false }));
    await page.waitForFunction(() => document.getElementById("hall").dataset.ticker === "off", null, { timeout: 5000 });
    const c = await frames();
    await page.waitForTimeout(1000);
    assert((await frames()) === c, "frames went on while hidden");
    events().send(JSON.stringify({ event: "rozid://visible", payload: true }));
    await page.waitForFunction((n) => document.getElementById("hall").sceneStats().frames > n, c, { timeout: 5000 });
  });

  await check("choosing joseon-court switches the terms and the display font and survives a reload", async () => {
    assert((await page.textContent("#btn-ledger[title]").catch(() => "")) !== null, "");
    await page.click("#btn-settings");
    await page.click("dialog#settings .open-themes");
    await page.waitForSelector("dialog#welcome[open] .theme-card", { timeout: 5000 });
    assert((await page.textContent("dialog#welcome h2")) === "어떤 모습으로 쓸까요?", "welcome title");
    const nav = page.waitForEvent("load", { timeout: 15000 });
    await page.click('dialog#welcome .theme-card[data-theme-id="joseon-court"]');
    await nav;
    await page.waitForSelector("body.ready", { timeout: 20000 });
    const court = async () => ({
      theme: await page.getAttribute("html", "data-theme"),
      ledger: await page.getAttribute("#btn-ledger", "title"),
      allow: await page.textContent("#approvals li.request button.allow"),
      font: await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--display")),
      title: await page.evaluate(() => getComputedStyle(document.querySelector("#topbar .title")).fontFamily),
    });
    let c = await court();
    assert(c.theme === "joseon-court" && c.ledger === "승정원일기" && c.allow === "소르바네 1", JSON.stringify(c));
    assert(c.font.includes("Gungsuh") && c.title.includes("Gungsuh"), JSON.stringify(c));
    await page.reload();
    await page.waitForSelector("body.ready", { timeout: 20000 });
    c = await court();
    assert(c.theme === "joseon-court" && c.allow === "소르바네 1", `after reload ${JSON.stringify(c)}`);
  });

  await check("at 960×640 the court's three answers share one row", async () => {
    const ctl = new AbortController();
    held.push(ctl);
    void hookAnswer(app, {
      hook_event_name: "PermissionRequest", session_id: "th-3", cwd: "/home/dev/c", tool_name: "Bash", tool_input: { command: "npm test" },
      permission_suggestions: [{ type: "addRules", rules: [{ toolName: "Bash", ruleContent: "npm test:*" }], behavior: "allow", destination: "localSettings" }],
    }, ctl.signal).catch(() => {});
    await page.setViewportSize({ width: 960, height: 640 });
    const card = await page.waitForSelector("#approvals li.request:has(button.always)", { timeout: 10000 });
    const rows = await card.$$eval(".answers button", (els) => els.map((b) => ({ text: b.textContent, top: Math.round(b.getBoundingClientRect().top), cut: b.scrollWidth > b.clientWidth })));
    assert(rows.map((r) => r.text).join("|") === "소르바네 1|늘 소르바네 2|불허 3", rows.map((r) => r.text).join("|"));
    assert(new Set(rows.map((r) => r.top)).size === 1, `the answers wrap: ${JSON.stringify(rows)}`);
    assert(rows.every((r) => !r.cut), `a word is cut: ${JSON.stringify(rows)}`);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check("the copy of the current theme gets the -my id", async () => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:themes-open")));
    await page.click("dialog#welcome .copy-theme");
    const text = await until(() => page.evaluate(() => navigator.clipboard.readText()).catch(() => ""), 3000, "clipboard");
    const doc = JSON.parse(text);
    assert(doc.id === "joseon-court-my" && doc.name === "조선 어전 (내 것)" && doc.author === "", JSON.stringify({ id: doc.id, name: doc.name, author: doc.author }));
    await page.keyboard.press("Escape");
  });

  await check("no securitypolicyviolation and no console error (software WebGL)", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  for (const c of held) c.abort();
  await soft.close();
  await app.stop();
}

// A stored theme id that matches nothing, and a stored theme whose term holds
// markup; without WebGL the approvals still work.
const noGl = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: NO_GL });
const app2 = await startApp(binary, { config: { themeId: "nope" } });
try {
  const ctl = new AbortController();
  held.push(ctl);
  const answer = hookAnswer(app2, { hook_event_name: "PermissionRequest", session_id: "ng-1", cwd: "/home/dev/n", tool_name: "Bash", tool_input: { command: "ls" } }, ctl.signal).catch((e) => ({ body: String(e) }));
  const { context, page } = await openPage(noGl, app2);

  await check("an unknown themeId falls back to the default theme", async () => {
    assert((await page.getAttribute("html", "data-theme-id")) === "fantasy-rozid", await page.getAttribute("html", "data-theme-id"));
    assert((await page.getAttribute("#btn-ledger", "title")) === "결재 장부", "ledger title");
  });

  await check("with WebGL disabled the scene stays off with a note and the approvals still work", async () => {
    await page.waitForFunction(() => document.getElementById("hall")?.dataset.scene === "off", null, { timeout: 10000 });
    assert((await page.textContent("#hall .scene-note")).startsWith("움직이는 길드 홀 없이 보여 드려요"), "note");
    // The held request's session may reach the page just after it started.
    assert(await page.waitForSelector("#hall .floor .figure", { timeout: 10000 }).then(() => true, () => false), "no simple figures");
    await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
    await page.waitForTimeout(950);
    await page.keyboard.press("1");
    const r = await answer;
    assert(r.body.includes('"behavior":"allow"'), r.body);
  });

  await check("theme files that do not load are counted in the settings with their problems", async () => {
    const dir = path.join(app2.data, "themes");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, "broken.json"), "{ 깨진");
    writeFileSync(path.join(dir, "old.json"), JSON.stringify({ schema: 2, id: "old-night", name: "옛 밤" }));
    writeFileSync(path.join(dir, "fine.json"), JSON.stringify({ schema: 1, id: "fine-night", name: "좋은 밤" }));
    await page.click("#btn-settings");
    const line = await page.waitForSelector("dialog#settings .theme-problems", { timeout: 5000 });
    const text = await line.textContent();
    assert(text.startsWith("읽지 못한 테마 2개: broken.json — JSON 이 아니에요: "), text);
    assert(text.endsWith(" / old.json — schema 가 1 이 아니에요(docs/THEMES.md 형식)"), text);
    await page.click("dialog#settings .open-themes");
    await page.waitForSelector('dialog#welcome[open] .theme-card[data-theme-id="fine-night"]', { timeout: 5000 });
    assert((await page.textContent("dialog#welcome .theme-problems")) === text, "the theme cards count otherwise");
    await page.keyboard.press("Escape");
  });

  await check("a stored theme's term holding <img onerror> shows as text", async () => {
    const evil = JSON.stringify({ schema: 1, id: "img-term", name: "이미지 용어", terms: { approve: "<img src=x onerror>", ledger: "<b>장부</b>" } });
    const themed = await openPage(noGl, app2, {
      link: false,
      routes: async (p) => {
        await p.context().addCookies(await context.cookies());
        await p.route("**/api/invoke/list_themes", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, result: [evil] }) }));
        await p.route("**/api/invoke/get_prefs", async (route) => {
          const res = await route.fetch();
          const body = await res.json();
          if (body.ok) body.result.themeId = "img-term";
          await route.fulfill({ response: res, body: JSON.stringify(body) });
        });
      },
    });
    const p = themed.page;
    assert((await p.getAttribute("html", "data-theme-id")) === "img-term", await p.getAttribute("html", "data-theme-id"));
    assert((await p.getAttribute("#btn-ledger", "title")) === "<b>장부</b>", await p.getAttribute("#btn-ledger", "title"));
    const ctl2 = new AbortController();
    held.push(ctl2);
    void hookAnswer(app2, { hook_event_name: "PermissionRequest", session_id: "ng-2", cwd: "/home/dev/n", tool_name: "Bash", tool_input: { command: "pwd" } }, ctl2.signal).catch(() => {});
    const btn = await p.waitForSelector("#approvals li.request button.allow", { timeout: 10000 });
    assert((await btn.textContent()) === "<img src=x onerror> 1", await btn.textContent());
    assert((await p.$$("#approvals img, #topbar img, #ledger b")).length === 0, "markup from a term reached the page");
    await themed.context.close();
  });

  await check("no securitypolicyviolation and no console error (no WebGL)", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  for (const c of held) c.abort();
  await noGl.close();
  await app2.stop();
}
finish();
