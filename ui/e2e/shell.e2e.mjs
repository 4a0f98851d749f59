// Browser tests of the UI shell in headless Chromium against the real headless
// app: the Korean skeleton, the live bridge (no demo badge), the server banner
// and its retry, the quit dialog, the compact layout, and no policy violation
// or console error throughout. Then the built UI alone under `vite preview`
// runs on the demo back end.
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM, freePort, holdPorts, requireTools, startApp } from "./app.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const results = [];
const problems = [];

async function check(name, fn) {
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (err) {
    results.push([name, false]);
    console.log(`FAIL ${name}\n     ${String(err?.stack ?? err).split("\n").slice(0, 4).join("\n     ")}`);
  }
}

function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}

// Every console error, page error and policy violation of a page, by page.
function watch(page, label) {
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`${label}: console error: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${label}: page error: ${e.message}`));
  page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
}

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const held = await holdPorts(20);
const app = await startApp(binary, { hookPort: held.base });
let released = false;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "live");
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (!m) return;
    const entry = { name: m[1], origin: undefined };
    invoked.push(entry);
    // The Origin header is added below the page; only the full set has it.
    r.allHeaders().then((h) => (entry.origin = h["origin"]), () => {});
  });
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);

  await check("the shell renders its skeleton with the Korean texts", async () => {
    await page.waitForSelector("body.ready", { timeout: 15000 });
    assert((await page.title()) === "벨모라", `title ${await page.title()}`);
    assert((await page.getAttribute("html", "lang")) === "ko", "lang");
    assert((await page.textContent("#roster h2")) === "세션 목록", "roster heading");
    assert((await page.textContent("#approvals h2")) === "기다리는 요청", "approvals heading");
    assert((await page.textContent("#empty")) === "길드 홀 — 아직 조용해요", `empty: ${await page.textContent("#empty")}`);
    assert(await page.isVisible("#empty"), "empty line hidden");
    for (const id of ["btn-roster", "btn-quiet", "btn-team", "btn-work", "btn-workshop", "btn-term", "btn-ledger", "btn-mini", "btn-top", "btn-settings", "btn-help"]) {
      assert(await page.$(`#${id}`), `#${id} missing`);
    }
    assert((await page.getAttribute("#btn-team", "title"))?.startsWith("팀·여러 PC"), "team title");
  });

  await check("the live bridge is detected: no demo badge, commands carry the page's origin", async () => {
    assert(await page.isHidden("#demo"), "demo badge shown inside the app");
    const first = invoked.find((c) => c.name === "get_state");
    assert(first, "get_state never invoked");
    assert(first.origin === app.origin, `origin ${first.origin}`);
  });

  await check("a server error shows the banner and 다시 시도 calls retry_server", async () => {
    // The hook server gives up on its ports some six seconds after start; on a
    // slow machine that can come before the page listens, so ask once more.
    // The hooks hint may come first: the error's banner is the one that is no hint.
    const error = "#server-banner:not(.hint):not([hidden])";
    const shown = await page.waitForSelector(error, { timeout: 12000 }).catch(() => null);
    if (!shown) {
      await page.evaluate(() => fetch("/api/invoke/retry_server", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" }));
      await page.waitForSelector(error, { timeout: 20000 });
    }
    const text = await page.textContent("#server-banner span");
    assert(text.startsWith("⚠ 결재를 받는 곳을 열지 못했어요 — "), text);
    assert(text.endsWith("다른 프로그램이 같은 포트를 쓰는지 확인한 뒤 다시 시도해 주세요(그동안 결재는 터미널에서 물어요)"), text);
    // Clicked while the port is still taken: once it is free the server takes
    // it by itself within two seconds and the button goes, so a click after
    // the release could find no button on a slow machine.
    const before = invoked.filter((c) => c.name === "retry_server").length;
    await page.click("#server-banner button:has-text('다시 시도')");
    await held.release();
    released = true;
    // The error goes; what stays is the hint that no hooks are installed here.
    await page.waitForSelector("#server-banner.hint:not([hidden])", { timeout: 20000 });
    assert(invoked.filter((c) => c.name === "retry_server").length === before + 1, "retry_server not invoked once");
  });

  await check("without installed hooks the banner says so and how to install them", async () => {
    const text = await page.textContent("#server-banner span");
    assert(text.includes("훅이 설치되지 않아") && text.includes("velmora --install-hooks"), text);
    assert(!(await page.$("#server-banner button")), "the hint has no retry button");
  });

  await check("rozid://confirm-quit shows the quit dialog", async () => {
    assert(events, "event socket was never opened");
    events.send(JSON.stringify({ event: "rozid://confirm-quit", payload: { open: 2, busy: 1, waits: 1 } }));
    await page.waitForSelector("dialog#quit[open]", { timeout: 5000 });
    assert((await page.textContent("dialog#quit h2")) === "벨모라를 끌까요?", "quit title");
    const items = await page.$$eval("dialog#quit li", (els) => els.map((e) => e.textContent));
    assert(items.some((t) => t.includes("(일하는 중 1)")), items.join("|"));
    assert(await page.$("dialog#quit button:has-text('그래도 끄기')"), "quit button");
    await page.click("dialog#quit button:has-text('그대로 두기')");
    await page.waitForSelector("dialog#quit:not([open])", { state: "attached", timeout: 5000 });
  });

  await check("the hall's work-journal asks open the journal on the asked tab", async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "board" } })));
    await page.waitForSelector('dialog#work[open][data-tab="board"]', { timeout: 5000 });
    await page.keyboard.press("Escape");
    await page.waitForSelector("dialog#work:not([open])", { state: "attached", timeout: 5000 });
  });

  await check("a 500 px wide window gets the compact layout", async () => {
    assert(!(await page.evaluate(() => document.body.classList.contains("compact"))), "compact at full width");
    const narrow = await context.newPage();
    watch(narrow, "narrow");
    await narrow.setViewportSize({ width: 500, height: 700 });
    // The link is spent; the cookie of this context opens the page.
    await narrow.goto(app.origin + "/");
    await narrow.waitForSelector("body.ready", { timeout: 15000 });
    assert(await narrow.evaluate(() => document.body.classList.contains("compact")), "not compact at 500 px");
    assert(await narrow.isHidden("#roster"), "roster shown in compact layout");
    const cut = await narrow.$$eval("#topbar button", (els) =>
      els.filter((b) => b.offsetParent !== null && b.getBoundingClientRect().right > window.innerWidth).map((b) => b.id),
    );
    assert(cut.length === 0, `topbar buttons cut off: ${cut.join(", ")}`);
    const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert(overflow <= 0, `page wider than the window by ${overflow}px`);
    await narrow.close();
  });

  await check("at the 320×220 minimum the shown tools fit, ⚙ among them; small-window mode keeps ▭ to leave it", async () => {
    const small = await context.newPage();
    watch(small, "small");
    await small.setViewportSize({ width: 960, height: 640 });
    await small.goto(app.origin + "/");
    await small.waitForSelector("body.ready", { timeout: 15000 });
    // Each of the roster's two counts on a line of its own, never broken.
    const head = await small.$$eval("#roster .roster-head > span:not(.sep)", (els) =>
      els.map((e) => ({ text: e.textContent, lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)) })));
    assert(head.length === 2 && head.every((h) => h.lines === 1), JSON.stringify(head));
    assert((await small.textContent("#roster .roster-head")) === "앱에서 바로 답할 것 0 · 터미널에서만 답할 세션 0", "head text");
    const cut = () =>
      small.$$eval("#topbar button", (els) =>
        els.filter((b) => b.offsetParent !== null && b.getBoundingClientRect().right > window.innerWidth + 0.5).map((b) => b.id));
    const shown = (id) => small.$eval(`#${id}`, (b) => b.offsetParent !== null);
    await small.click("#btn-mini");
    await small.waitForFunction(() => document.body.classList.contains("mini"), null, { timeout: 5000 });
    for (const [w, h] of [[320, 220], [960, 640]]) {
      await small.setViewportSize({ width: w, height: h });
      await small.waitForTimeout(300);
      assert((await cut()).length === 0, `cut off at ${w}×${h}: ${(await cut()).join(", ")}`);
      assert(await shown("btn-settings"), `⚙ hidden at ${w}×${h}`);
      assert(await shown("btn-mini"), `▭ hidden in small-window mode at ${w}×${h}`);
      assert((await small.getAttribute("#btn-mini", "aria-pressed")) === "true", "▭ does not show it is on");
    }
    await small.setViewportSize({ width: 320, height: 220 });
    await small.waitForTimeout(300);
    const disabled = await small.$$eval("#topbar .tools button:disabled", (els) => els.filter((b) => b.offsetParent !== null).map((b) => b.id));
    assert(disabled.length === 0, `tools that cannot be used take the room: ${disabled.join(", ")}`);
    await small.click("#btn-mini");
    await small.waitForFunction(() => !document.body.classList.contains("mini"), null, { timeout: 5000 });
    const prefs = await small.evaluate(async () => (await (await fetch("/api/invoke/get_prefs", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" })).json()).result);
    assert(prefs.mini === false, "mini still saved");
    assert((await cut()).length === 0 && (await shown("btn-settings")), "after leaving: the bar is cut off");
    await small.close();
  });

  await check("no securitypolicyviolation and no console error", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });

  // Last, since the app ends here.
  await check("그래도 끄기 calls quit_app", async () => {
    events.send(JSON.stringify({ event: "rozid://confirm-quit", payload: { open: 0, busy: 0, waits: 2 } }));
    await page.waitForSelector("dialog#quit[open]", { timeout: 5000 });
    const wait = page.waitForRequest(/\/api\/invoke\/quit_app$/, { timeout: 5000 });
    await page.click("dialog#quit button:has-text('그래도 끄기')");
    await wait;
  });
  await context.close();
} finally {
  if (!released) await held.release();
  await app.stop();
}

// The built UI on its own: the demo back end.
const dist = process.env.VELMORA_UI_DIST ?? path.join(here, "..", "dist");
const previewPort = await freePort();
const preview = spawn(process.execPath, [path.join(here, "..", "node_modules", "vite", "bin", "vite.js"), "preview", "--outDir", dist, "--port", String(previewPort), "--strictPort", "--host", "127.0.0.1"], {
  cwd: path.join(here, ".."),
  stdio: ["ignore", "pipe", "pipe"],
});
try {
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("vite preview did not start")), 20000);
    preview.stdout.on("data", (d) => {
      if (String(d).includes(String(previewPort))) {
        clearTimeout(timer);
        resolve();
      }
    });
    preview.once("exit", (c) => reject(new Error(`vite preview exited ${c}`)));
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const before = problems.length;
  watch(page, "preview");
  await page.goto(`http://127.0.0.1:${previewPort}/`);
  await check("vite preview alone shows the demo badge with demo sessions", async () => {
    await page.waitForSelector("body.ready", { timeout: 15000 });
    assert(await page.isVisible("#demo"), "no demo badge");
    assert((await page.textContent("#demo")) === "미리보기 · 데모 데이터", "badge text");
    const rows = await page.$$("#roster li.session");
    assert(rows.length >= 3, `${rows.length} demo sessions`);
    assert(await page.$("#approvals li.request button.allow"), "no demo request card");
    // The one failed request here is the bridge probe that finds no bridge.
    const other = problems.slice(before).filter((p) => !p.includes("Failed to load resource"));
    assert(other.length === 0, other.join("\n"));
  });
} finally {
  preview.kill("SIGKILL");
  await browser.close();
}

const passed = results.filter(([, ok]) => ok).length;
console.log(`${passed} passed, ${results.length - passed} failed`);
process.exit(passed === results.length ? 0 : 1);
