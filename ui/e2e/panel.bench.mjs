// The approvals panel under load, in headless Chromium against the real app:
// 200 sessions of which 50 hold a request, then state changes made by hook
// events; for each, the time from the "rozid://state" frame reaching the page
// to the next painted frame, and the page's JavaScript heap afterwards.
//   node e2e/panel.bench.mjs <velmora>
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, hookEvent, requireTools, startApp } from "./app.mjs";
import { report } from "./bench_report.mjs";

const [binary] = process.argv.slice(2);
requireTools(binary);
const SESSIONS = 200;
const WAITING = 50;
const CHANGES = 80;

const app = await startApp(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM });
const held = [];
try {
  for (let i = 0; i < SESSIONS; i++) {
    const sid = `b-${i}`;
    const cwd = `/home/dev/bench-${i}`;
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: sid, cwd });
    await hookEvent(app, { hook_event_name: "UserPromptSubmit", session_id: sid, cwd, prompt: `작업 ${i}` });
  }
  for (let i = 0; i < WAITING; i++) {
    const ctl = new AbortController();
    held.push(ctl);
    const command = i % 5 === 0 ? `rm -rf build-${i}` : `npm run task-${i}`;
    hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: `b-${i * 4}`, cwd: `/home/dev/bench-${i * 4}`, tool_name: "Bash", tool_input: { command } }, ctl.signal).catch(() => {});
  }

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // Every state frame is stamped as it arrives, before the app's handler.
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.__frames = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (m) => {
          if (typeof m.data === "string" && m.data.includes('"rozid://state"')) {
            const t0 = performance.now();
            const entry = { t0, t1: null };
            window.__frames.push(entry);
            // The frame after the handlers ran: rAF then a task after paint.
            requestAnimationFrame(() => setTimeout(() => (entry.t1 = performance.now()), 0));
          }
        });
      }
    };
  });
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready");
  await page.waitForFunction((n) => document.querySelectorAll("#approvals li.request[data-req]").length === n, WAITING, { timeout: 30000 });
  const cards = await page.$$eval("#approvals li.request[data-req]", (els) => els.length);
  const rows = await page.$$eval("#roster li.session", (els) => els.length);

  // Once with the scene's ticker stopped (the panel alone), once running.
  const runs = {};
  for (const mode of ["scene_stopped", "scene_running"]) {
    events.send(JSON.stringify({ event: "rozid://visible", payload: mode === "scene_running" }));
    await page.waitForTimeout(300);
    const times = [];
    for (let i = 0; i < CHANGES / 2; i++) {
      const before = await page.evaluate(() => window.__frames.length);
      const n = (i * 7 + (mode === "scene_running" ? 3 : 0)) % SESSIONS;
      await hookEvent(app, { hook_event_name: "PreToolUse", session_id: `b-${n}`, cwd: `/home/dev/bench-${n}`, tool_name: i % 2 ? "Edit" : "Read", tool_input: { file_path: `/home/dev/f${i}.ts` } });
      const t = await page.waitForFunction(
        (k) => {
          const f = window.__frames.slice(k).filter((e) => e.t1 !== null);
          return f.length ? f.map((e) => e.t1 - e.t0) : null;
        },
        before,
        { timeout: 10000 },
      );
      times.push(...(await t.jsonValue()));
    }
    times.sort((a, b) => a - b);
    runs[mode] = times;
  }
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  const pct = (times, p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))].toFixed(1);
  const figures = Object.entries(runs).map(([mode, t]) => `${mode}: p50_ms=${pct(t, 50)} p95_ms=${pct(t, 95)} max_ms=${pct(t, 100)}`).join(" ");
  console.log(
    `approvals_panel sessions=${rows} waiting=${cards} state_to_paint ${figures} ` +
      `heap_used_mb=${(heap.usedSize / 1048576).toFixed(1)} heap_total_mb=${(heap.totalSize / 1048576).toFixed(1)} ` +
      `(targets: p95 < 16 ms with the scene stopped, < 50 ms running, heap < 60 MB)`,
  );
  // With the room's animation running the panel may take longer, but a state
  // change still shows within a few frames.
  const paintTarget = { scene_stopped: 16, scene_running: 50 };
  for (const [mode, t] of Object.entries(runs)) {
    report("panel.bench", `state event to paint, p95, ${mode.replace("_", " ")}`, Number(pct(t, 95)), "atMost", paintTarget[mode], " ms", `p95 of ${t.length} state changes`);
  }
  report("panel.bench", "page heap after the changes", heap.usedSize / 1048576, "atMost", 60, " MB", "once, after garbage collection");
} finally {
  for (const c of held) c.abort();
  await browser.close();
  await app.stop();
}
