// Browser tests of the themes and the animated room in headless Chromium with
// software WebGL, against the real headless app: figures by agent, the desk,
// the hidden-window stop, the frame cap, choosing the court theme across a
// reload, the fallback of an unknown theme, a term that looks like markup, the
// copy of a theme; then the room failing (WebGL off, a lost context) while
// the approvals go on working.
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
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

// A command straight to the bridge from the page, with the page's cookie.
function invoke(page, name, args) {
  return page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(a) });
      return r.json();
    },
    [name, args],
  );
}

const stats = (page) => page.evaluate(() => document.getElementById("hall").sceneStats?.() ?? null);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function clickPlace(page, place) {
  const s = await stats(page);
  const box = await page.locator("#hall").boundingBox();
  const r = s.places[place];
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
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
  const page = await context.newPage();
  watch(page, "live");
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  // The link opens once; later browsers come in with this context's cookie.
  cookies = await context.cookies();

  await check("three sessions give three figures typed by agent in the drawn room", async () => {
    await page.waitForSelector("#hall.scene-on canvas", { timeout: 15000 });
    const s = await stats(page);
    assert(s && s.renderer === "webgl", `renderer ${s?.renderer}`);
    await page.waitForFunction(() => document.querySelectorAll("#hall .scene-figures li").length === 3, null, { timeout: 5000 });
    const figs = await page.$$eval("#hall .scene-figures li", (els) => els.map((e) => `${e.dataset.agent}:${e.dataset.figure}`).sort());
    assert(figs.join(",") === "claude:wizard,claude:wizard,codex:archer", figs.join(","));
    assert(await page.isHidden("#hall .scene-note"), "failure note shown while the room works");
  });

  await check("the ticker stays within 30 frames a second", async () => {
    const a = await stats(page);
    await sleep(2000);
    const b = await stats(page);
    const fps = (b.frames - a.frames) / 2;
    assert(fps <= 31.5, `${fps} frames a second`);
    assert(fps >= 10, `only ${fps} frames a second`);
  });

  await check("rozid://visible false stops the ticker and true starts it again", async () => {
    assert(events, "event socket never opened");
    events.send(JSON.stringify({ event: "rozid://visible", payload: false }));
    await sleep(300);
    const a = await stats(page);
    await sleep(1000);
    const b = await stats(page);
    assert(!b.running && b.frames === a.frames, `frames went on while hidden: ${a.frames} -> ${b.frames}`);
    events.send(JSON.stringify({ event: "rozid://visible", payload: true }));
    await sleep(800);
    const c = await stats(page);
    assert(c.running && c.frames > b.frames, "ticker did not start again");
  });

  await check("the desk opens the ledger while nothing waits, else the oldest request", async () => {
    await clickPlace(page, "desk");
    await page.waitForSelector("dialog#ledger[open]", { timeout: 5000 });
    await page.click("dialog#ledger form button");
    await page.waitForSelector("dialog#ledger:not([open])", { state: "attached", timeout: 5000 });

    answers.push(held(app, "s-a", "npm test"));
    await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
    answers.push(held(app, "s-c", "make"));
    await page.waitForFunction(() => document.querySelectorAll("#approvals li.request[data-req]").length === 2, null, { timeout: 10000 });
    const ids = await page.$$eval("#approvals li.request[data-req]", (els) => els.map((e) => Number(e.dataset.req)));
    const oldest = Math.min(...ids);
    await page.evaluate(() => {
      window.__posters = [];
      window.addEventListener("rozid:poster", (e) => window.__posters.push(e.detail));
    });
    await clickPlace(page, "desk");
    await page.waitForFunction(() => window.__posters.length > 0, null, { timeout: 5000 });
    const got = await page.evaluate(() => window.__posters[0]);
    assert(got === `r${oldest}`, `poster ${got}, oldest r${oldest}`);
    assert(!(await page.isVisible("dialog#ledger[open]")), "ledger opened with a request waiting");
  });

  await check("choosing joseon-court switches the terms and the display font and survives a reload", async () => {
    assert((await page.textContent("#approvals li.request button.allow")).startsWith("결재"), "guild word before");
    await page.click("#btn-settings");
    await page.click("dialog#settings button.open-themes");
    const pick = page.locator("dialog#welcome[open] .theme-card[data-theme-id='joseon-court']");
    await pick.waitFor({ timeout: 5000 });
    await Promise.all([page.waitForEvent("load", { timeout: 15000 }), pick.click()]);
    for (const round of ["after choosing", "after a reload"]) {
      await page.waitForSelector("body.ready", { timeout: 15000 });
      await page.waitForSelector("#approvals li.request button.allow", { timeout: 10000 });
      const words = await page.$$eval("#approvals li.request:first-child button", (els) => els.map((b) => b.textContent));
      assert(words.some((w) => w.startsWith("소르바네")) && words.some((w) => w.startsWith("불허")), `${round}: buttons ${words.join("|")}`);
      assert(!words.some((w) => w.includes("결재") || w.includes("반려")), `${round}: guild words left: ${words.join("|")}`);
      const seal = await page.textContent("#approvals li.request .seal");
      assert(seal === "御", `${round}: seal ${seal}`);
      const font = await page.evaluate(() => getComputedStyle(document.querySelector("#topbar .title")).fontFamily);
      assert(font.includes("Gungsuh"), `${round}: display font ${font}`);
      assert((await page.getAttribute("html", "data-theme")) === "joseon-court", `${round}: data-theme`);
      assert((await page.getAttribute("html", "data-poster")) === "scroll", `${round}: data-poster`);
      if (round === "after choosing") await page.reload();
    }
    const prefs = await invoke(page, "get_prefs", {});
    assert(prefs.result?.themeId === "joseon-court", JSON.stringify(prefs));
  });

  await check("지금 테마 복사 copies the court theme as joseon-court-my", async () => {
    await page.click("#btn-settings");
    await page.click("dialog#settings button.open-themes");
    await page.click("dialog#welcome[open] button.copy-theme");
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("joseon-court-my"), null, { timeout: 5000 });
    const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    assert(copied.id === "joseon-court-my" && copied.name === "조선 어전 (내 것)" && copied.author === "", JSON.stringify(copied).slice(0, 200));
    assert(copied.terms.approve === "소르바네", "terms of the copy");
    await page.keyboard.press("Escape");
    await page.waitForSelector("dialog#welcome:not([open])", { state: "attached", timeout: 5000 });
  });

  await check("an unknown themeId falls back to the guild hall", async () => {
    const r = await invoke(page, "set_prefs", { themeId: "gone-theme" });
    assert(r.ok, JSON.stringify(r));
    await page.reload();
    await page.waitForSelector("#approvals li.request button.allow", { timeout: 15000 });
    assert((await page.textContent("#approvals li.request button.allow")).startsWith("결재"), "not the guild word");
    assert((await page.getAttribute("html", "data-theme")) === "rozid-hall", "data-theme");
  });

  await check("a term holding <img onerror> shows as text", async () => {
    const raw = JSON.stringify({ schema: 1, id: "markup-words", name: "표식", terms: { approve: "<img src=x onerror>", hall: "<b>홀</b>" } });
    const saved = await invoke(page, "save_theme", { raw });
    assert(saved.ok && saved.result === "markup-words", JSON.stringify(saved));
    assert((await invoke(page, "set_prefs", { themeId: "markup-words" })).ok, "set_prefs");
    await page.reload();
    await page.waitForSelector("#approvals li.request button.allow", { timeout: 15000 });
    const shown = await page.textContent("#approvals li.request button.allow");
    assert(shown.startsWith("<img src=x onerror>"), `term not shown as its text: ${shown}`);
    assert((await page.$$("img")).length === 0, "the term became an element");
    assert((await page.$$("#hall b")).length === 0, "markup in the hall");
  });

  await check("no console error on the live page", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  await browser.close();
}

// The room cannot start or breaks: the approvals go on.
async function approvalsStillWork(page, label) {
  await page.waitForSelector("#approvals li.request button.allow", { timeout: 15000 });
  const before = await page.$$eval("#approvals li.request[data-req]", (els) => els.length);
  await page.click("#approvals li.request button.allow");
  await page.waitForFunction((n) => document.querySelectorAll("#approvals li.request[data-req]").length === n - 1, before, { timeout: 10000 });
  const answer = await answers.shift();
  assert(answer.includes('"allow"'), `${label}: hook answer ${answer}`);
}

try {
  await check("with WebGL disabled the hall is plain, a quiet note shows, and the approvals work", async () => {
    const noGl = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--disable-webgl", "--disable-webgl2", "--disable-3d-apis"] });
    try {
      const page = await noGl.newPage({ viewport: { width: 1280, height: 800 } });
      const before = problems.length;
      watch(page, "no-webgl");
      await page.context().addCookies(cookies);
      await page.goto(app.origin + "/");
      await page.waitForSelector("body.ready", { timeout: 15000 });
      await page.waitForSelector("#hall .scene-note:not([hidden])", { timeout: 15000 });
      assert(!(await page.$("#hall canvas.scene-canvas")), "a canvas stayed");
      assert((await page.$$("#hall .floor .figure")).length === 3, "plain figures missing");
      await approvalsStillWork(page, "no WebGL");
      const errs = problems.slice(before);
      assert(errs.length === 0, errs.join("\n"));
    } finally {
      await noGl.close();
    }
  });

  await check("a lost WebGL context leaves the plain hall and the approvals working", async () => {
    const b = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: softGl });
    try {
      const page = await b.newPage({ viewport: { width: 1280, height: 800 } });
      await page.context().addCookies(cookies);
      await page.goto(app.origin + "/");
      await page.waitForSelector("#hall.scene-on canvas", { timeout: 15000 });
      await page.evaluate(() => {
        const canvas = document.querySelector("#hall canvas.scene-canvas");
        const gl = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
        gl.getExtension("WEBGL_lose_context").loseContext();
      });
      await page.waitForSelector("#hall .scene-note:not([hidden])", { timeout: 10000 });
      assert(!(await page.$("#hall.scene-on")), "room still marked on");
      assert((await page.$$("#hall .floor .figure")).length === 3, "plain figures missing");
      await approvalsStillWork(page, "lost context");
    } finally {
      await b.close();
    }
  });
} finally {
  await app.stop();
}

finish();
