// The animated hall with 30 sessions in headless Chromium (software WebGL)
// against the real app: frame time while shown and the page's CPU shown and
// hidden ("rozid://visible" false), from the browser's own task counters.
//   node e2e/scene.bench.mjs <velmora>
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";

const [binary] = process.argv.slice(2);
requireTools(binary);
const SESSIONS = 30;
const WINDOW_MS = 5000;

const app = await startApp(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--use-gl=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"] });
try {
  for (let i = 0; i < SESSIONS; i++) {
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: `sc-${i}`, cwd: `/home/dev/scene-${i}` });
    await hookEvent(app, { hook_event_name: "UserPromptSubmit", session_id: `sc-${i}`, cwd: `/home/dev/scene-${i}`, prompt: "작업" });
  }
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready");
  await page.waitForFunction((n) => (document.getElementById("hall").dataset.figures ?? "").split(",").length === n, SESSIONS, { timeout: 30000 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const cpu = async () => {
    const t0 = await task();
    const w0 = Date.now();
    await page.waitForTimeout(WINDOW_MS);
    return ((await task()) - t0) / ((Date.now() - w0) / 1000) * 100;
  };
  // Frame times from the page's own frames while the ticker runs.
  const frames = await page.evaluate((ms) => new Promise((resolve) => {
    const hall = document.getElementById("hall");
    const start = Number(hall.dataset.frames);
    const t0 = performance.now();
    setTimeout(() => resolve({ n: Number(hall.dataset.frames) - start, ms: performance.now() - t0 }), ms);
  }), WINDOW_MS);
  const shown = await cpu();
  events.send(JSON.stringify({ event: "rozid://visible", payload: false }));
  await page.waitForFunction(() => document.getElementById("hall").dataset.ticker === "off");
  const hidden = await cpu();
  const frameMs = frames.ms / Math.max(1, frames.n);
  console.log(
    `scene sessions=${SESSIONS} fps=${(frames.n / (frames.ms / 1000)).toFixed(1)} frame_ms=${frameMs.toFixed(1)} ` +
      `cpu_shown_pct=${shown.toFixed(1)} cpu_hidden_pct=${hidden.toFixed(1)} ` +
      `(targets: frame within the 30 fps budget of 33.3 ms, hidden ~0 %)`,
  );
} finally {
  await browser.close();
  await app.stop();
}
