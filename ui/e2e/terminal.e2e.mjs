// Browser test of the terminal panel in headless Chromium against the real
// headless app: a shell terminal opened from the panel runs what is typed
// into the terminal emulator, the input line sends several lines as one
// bracketed paste and then Enter, and resizing the panel sends the size the
// panel's area holds. The panel closes the approval poster it lies over, and
// hiding it hands the keyboard back to its ⌨ button.
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, requireTools, startApp } from "./app.mjs";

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

async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
// A past Claude Code session, so the panel has a recent folder to offer.
const app = await startApp(binary, {
  before: (_env, paths) => {
    const sid = "22222222-rcnt-4000-8000-000000000000";
    const dir = path.join(paths.claude, "projects", "-home-dev-recent-folder");
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${sid}.jsonl`);
    const ts = new Date(Date.now() - 3_600_000);
    writeFileSync(file, JSON.stringify({ type: "user", sessionId: sid, cwd: "/home/dev/recent-folder", timestamp: ts.toISOString(), message: { role: "user", content: "안녕" } }) + "\n");
    utimesSync(file, ts, ts);
  },
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console error: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`));
  });
  const calls = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (m) calls.push({ name: m[1], args: JSON.parse(r.postData() || "null") });
  });
  const scripts = [];
  page.on("response", (r) => {
    if (r.url().endsWith(".js")) scripts.push(r.url());
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });

  await check("the terminal emulator is not part of the first load, and is fetched while the page idles", async () => {
    assert(!scripts.some((u) => u.includes("terminal_panel")), scripts.join("\n"));
    assert(!(await page.isDisabled("#btn-term")), "⌨ is disabled");
    // Before ⌨ is ever pressed, so the first press waits on nothing.
    await until(() => scripts.some((u) => u.includes("terminal_panel")), 12000, "the panel's code fetched after the start");
    assert(await page.isHidden("#term"), "the panel opened by itself");
  });

  const shown = () => page.locator(".term-screen:not([hidden])");
  const screenText = () => shown().locator(".xterm-rows").innerText();

  await check("a shell terminal opened in the panel runs what is typed", async () => {
    await page.click("#btn-term");
    await page.waitForSelector("#term:not([hidden])", { timeout: 10000 });
    await page.selectOption("#term .term-kind", "shell");
    await page.fill("#term .term-cwd", app.root);
    await page.click("#term .term-open");
    const open = await until(() => calls.find((c) => c.name === "term_open"), 10000, "term_open");
    assert(open.args.kind === "shell" && open.args.cwd === app.root, JSON.stringify(open.args));
    await page.waitForSelector(".term-screen:not([hidden]) .xterm-rows", { timeout: 10000 });
    await page.waitForSelector("#term .term-item.current", { timeout: 10000 });
    await shown().locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("echo hi");
    await page.keyboard.press("Enter");
    await until(async () => (await screenText()).split("\n").some((l) => l.trim() === "hi"), 10000, `"hi" on screen:\n${await screenText()}`);
    const typed = calls.filter((c) => c.name === "term_write").map((c) => c.args.data).join("");
    assert(typed.includes("echo hi\r"), JSON.stringify(typed));
  });

  await check("the input line sends several lines as one bracketed paste, then Enter", async () => {
    await page.click("#term .term-input-toggle");
    await page.waitForSelector("#term .term-input:not([hidden])", { timeout: 5000 });
    const before = calls.length;
    await page.fill("#term .term-input textarea", "echo one\necho two");
    await page.click("#term .term-input button[type=submit]");
    const writes = await until(() => {
      const w = calls.slice(before).filter((c) => c.name === "term_write");
      return w.length >= 2 ? w : null;
    }, 5000, "two writes");
    assert(writes[0].args.data === "\x1b[200~echo one\necho two\x1b[201~", JSON.stringify(writes[0].args.data));
    assert(writes[1].args.data === "\r", JSON.stringify(writes[1].args.data));
    assert(writes.length === 2, `${writes.length} writes`);
    await until(async () => (await screenText()).split("\n").some((l) => l.trim() === "two"), 10000, "the pasted lines ran");
  });

  await check("Hangul fills its two cells: the font's wide glyphs are twice its narrow ones", async () => {
    const m = await shown().evaluate((host) => {
      const rows = host.querySelector(".xterm-rows");
      const font = `${getComputedStyle(rows).fontSize} ${getComputedStyle(rows).fontFamily}`;
      const g = document.createElement("canvas").getContext("2d");
      g.font = font;
      return { font, ok: document.fonts.check(font, "가"), hangul: g.measureText("가").width, narrow: g.measureText("0").width };
    });
    assert(m.font.includes("Noto Sans Mono CJK KR") && m.ok, JSON.stringify(m));
    const fill = m.hangul / (2 * m.narrow);
    assert(fill > 0.9 && fill <= 1.01, `a Hangul glyph fills ${(fill * 100).toFixed(0)} % of its two cells (${JSON.stringify(m)})`);
    await shown().locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("printf '%s\\n' '가나다라ab'");
    await page.keyboard.press("Enter");
    await until(async () => (await screenText()).split("\n").some((l) => l.trim() === "가나다라ab"), 10000, "the Korean line");
  });

  await check("resizing the panel sends the size its area holds, in the screen's own cells", async () => {
    const cell = () =>
      shown().evaluate((host) => {
        const r = host.querySelector(".xterm-screen").getBoundingClientRect();
        const rows = host.querySelectorAll(".xterm-rows > div").length;
        return { w: r.width, h: r.height, rows };
      });
    for (const [w, h] of [[1000, 700], [1400, 900]]) {
      const before = calls.length;
      await page.setViewportSize({ width: w, height: h });
      const area = await page.$eval("#term .term-screens", (n) => {
        const r = n.getBoundingClientRect();
        return { w: r.width - 16, h: r.height - 8 };
      });
      const sent = await until(() => {
        const r = calls.slice(before).filter((c) => c.name === "term_resize");
        return r[r.length - 1] ?? null;
      }, 5000, `a term_resize at ${w}x${h}`);
      await page.waitForTimeout(300);
      const last = calls.filter((c) => c.name === "term_resize").pop();
      const c = await cell();
      const cw = c.w / last.args.cols;
      const ch = c.h / last.args.rows;
      // Whole cells that fill the area: one more would not fit.
      assert(last.args.cols * cw <= area.w + 0.5 && (last.args.cols + 1) * cw > area.w, `cols ${last.args.cols} of ${cw.toFixed(2)} px in ${area.w} px`);
      assert(last.args.rows * ch <= area.h + 0.5 && (last.args.rows + 1) * ch > area.h, `rows ${last.args.rows} of ${ch.toFixed(2)} px in ${area.h} px`);
      assert(c.rows === last.args.rows, `${c.rows} rows drawn, ${last.args.rows} sent`);
      assert(typeof sent.args.id === "number", "no id");
    }
    // The terminal itself reports the size it was given.
    await page.click("#term .term-input-toggle");
    await shown().locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("stty size");
    await page.keyboard.press("Enter");
    const last = calls.filter((c) => c.name === "term_resize").pop();
    await until(async () => (await screenText()).includes(`${last.args.rows} ${last.args.cols}`), 10000, `stty size ${last.args.rows} ${last.args.cols}`);
  });

  await check("recent folders are a list the user opens: choosing one fills the folder", async () => {
    assert(!(await page.$("#term datalist, #term input[list]")), "a suggestion list that opens over the panel by itself");
    await page.waitForSelector("#term select.term-recent:not([hidden]) option[value='/home/dev/recent-folder']", { state: "attached", timeout: 10000 });
    await page.selectOption("#term select.term-recent", "/home/dev/recent-folder");
    assert((await page.inputValue("#term .term-cwd")) === "/home/dev/recent-folder", "the choice did not fill the folder");
  });

  await check("hiding the panel gives the focus back to ⌨; showing it closes the poster", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.focus("#term .term-item.current");
    await page.click("#term .term-hide");
    await page.waitForSelector("#term[hidden]", { state: "attached", timeout: 5000 });
    assert(await page.evaluate(() => document.activeElement?.id === "btn-term"), await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)));

    const held = new AbortController();
    void hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: "poster-under", cwd: app.root, tool_name: "Bash", tool_input: { command: "ls" } }, held.signal).catch(() => {});
    await page.waitForSelector("#approvals li.request", { timeout: 10000 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:poster", { detail: "" })));
    await page.waitForSelector("#poster:not([hidden])", { timeout: 5000 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:term", { detail: null })));
    await page.waitForSelector("#term:not([hidden])", { timeout: 5000 });
    await page.waitForSelector("#poster[hidden]", { state: "attached", timeout: 5000 });
    held.abort();
  });

  await check("no securitypolicyviolation and no console error", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  await app.stop();
  await browser.close();
}

const passed = results.filter(([, ok]) => ok).length;
console.log(`${passed} passed, ${results.length - passed} failed`);
process.exit(passed === results.length ? 0 : 1);
