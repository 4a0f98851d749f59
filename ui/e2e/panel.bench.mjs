// The approvals panel under load against the real release app: 200 sessions
// of which 50 hold a request, then state changes made by hook events; for
// each, the time from the "rozid://state" frame reaching the page to the next
// painted frame (a task after the next animation frame). Measured on a
// machine without a GPU twice over:
// - in headless Chromium with software compositing and SwiftShader WebGL,
//   what Chromium runs on a desktop without a usable GPU, with the room's
//   ticker stopped ("rozid://visible" false, the anchor) and running;
// - in the app's own WebKitGTK window on a private Xvfb display (software
//   GL), with the ticker stopped (reduced motion) and running.
// Every figure is the median of five rounds, each the p95 of its changes;
// the page's JavaScript heap is read once in Chromium at the end.
//   node e2e/panel.bench.mjs <velmora>
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, hookEvent, requireTools, startApp } from "./app.mjs";
import { median, report } from "./bench_report.mjs";
import { startWindowApp } from "./window.mjs";

const binary = process.argv[2] && path.resolve(process.argv[2]);
requireTools(binary);
const SESSIONS = 200;
const WAITING = 50;
const ROUNDS = 5;
const CHANGES = 20;
const TARGET_MS = 50;

// Sessions as agents make them, and the held requests (answered never; the
// abort lets them go at the end).
async function fill(app, held) {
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
}

const p95 = (times) => {
  const t = [...times].sort((a, b) => a - b);
  return t[Math.min(t.length - 1, Math.floor(0.95 * t.length))];
};

// ROUNDS rounds of CHANGES tool steps of one session after another; `frames`
// counts the stamped state frames so far, `since(k)` gives the state-to-paint
// times of the frames after the k-th once one of them has painted.
async function rounds(app, seed, frames, since) {
  const figures = [];
  for (let r = 0; r < ROUNDS; r++) {
    const times = [];
    for (let i = 0; i < CHANGES; i++) {
      const before = await frames();
      const n = (seed + (r * CHANGES + i) * 7) % SESSIONS;
      await hookEvent(app, { hook_event_name: "PreToolUse", session_id: `b-${n}`, cwd: `/home/dev/bench-${n}`, tool_name: i % 2 ? "Edit" : "Read", tool_input: { file_path: `/home/dev/f${i}.ts` } });
      times.push(...(await since(before)));
    }
    figures.push(p95(times));
  }
  return figures;
}

function print(where, mode, figures, target) {
  const measured = `median of ${ROUNDS} rounds' p95 over ${CHANGES} state changes each (${figures.map((f) => f.toFixed(1)).join(", ")} ms)`;
  return report("panel.bench", `${where}: state event to paint, p95, ${mode}`, median(figures), "atMost", target, " ms", measured);
}

async function chromiumRun() {
  const app = await startApp(binary);
  const held = [];
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--enable-unsafe-swiftshader"] });
  try {
    await fill(app, held);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    // Every state frame is stamped as it arrives, before the app's handler.
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      window.__frames = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener("message", (m) => {
            if (typeof m.data === "string" && m.data.startsWith('{"event":"rozid://state"')) {
              const entry = { t0: performance.now(), t1: null };
              window.__frames.push(entry);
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
    await page.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 30000 });
    await page.waitForFunction((n) => document.querySelectorAll("#approvals li.request[data-req]").length === n, WAITING, { timeout: 30000 });
    const room = await page.evaluate(() => document.getElementById("hall").sceneStats());
    if (room.renderer !== "webgl" || room.figures.length !== SESSIONS) throw new Error(`the room is not running: ${JSON.stringify({ renderer: room.renderer, figures: room.figures.length })}`);
    const frames = () => page.evaluate(() => window.__frames.length);
    const since = async (k) =>
      (
        await page.waitForFunction(
          (from) => {
            const f = window.__frames.slice(from).filter((e) => e.t1 !== null);
            return f.length ? f.map((e) => e.t1 - e.t0) : null;
          },
          k,
          { timeout: 10000 },
        )
      ).jsonValue();
    const out = {};
    for (const [mode, visible] of [["scene stopped", false], ["scene running", true]]) {
      events.send(JSON.stringify({ event: "rozid://visible", payload: visible }));
      await page.waitForFunction((on) => (document.getElementById("hall").dataset.ticker === "on") === on, visible, { timeout: 5000 });
      await page.waitForTimeout(300);
      out[mode] = await rounds(app, visible ? 3 : 0, frames, since);
    }
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    return { out, heapMb: heap.usedSize / 1048576 };
  } finally {
    for (const c of held) c.abort();
    await browser.close();
    await app.stop();
  }
}

async function windowRun() {
  // The guide seen, so no tutorial covers the window.
  const app = await startWindowApp(binary, { config: { guideSeen: true } });
  const held = [];
  try {
    const until = (script, ms, what) => app.until(script, ms, what);
    await until("document.body.classList.contains('ready')", 90000, "a started page");
    await fill(app, held);
    await until(`document.querySelectorAll("#approvals li.request[data-req]").length === ${WAITING} && document.getElementById("hall").sceneStats?.()?.figures.length === ${SESSIONS}`, 60000, "the requests in the room");
    const renderer = await app.page("document.getElementById('hall').sceneStats().renderer");
    if (renderer !== "webgl") throw new Error(`the room is not running in the window: ${renderer}`);
    // The window's page is already running: each state frame is stamped where
    // the app's handler reads it, before any view sees it.
    await app.page(`(() => {
      const parse = JSON.parse;
      window.__frames = [];
      JSON.parse = function (text, reviver) {
        if (typeof text === "string" && text.startsWith('{"event":"rozid://state"')) {
          const entry = { t0: performance.now(), t1: null };
          window.__frames.push(entry);
          requestAnimationFrame(() => setTimeout(() => (entry.t1 = performance.now()), 0));
        }
        return parse.call(this, text, reviver);
      };
      return true;
    })()`);
    const frames = async () => Number(await app.page("window.__frames.length"));
    const since = async (k) => JSON.parse(await until(`(() => { const f = window.__frames.slice(${k}).filter((e) => e.t1 !== null); return f.length ? JSON.stringify(f.map((e) => e.t1 - e.t0)) : ""; })()`, 10000, "a painted state"));
    const out = {};
    for (const [mode, motion] of [["scene stopped", "calm"], ["scene running", "full"]]) {
      await app.call("set_prefs", { motion });
      await until(`document.getElementById("hall").dataset.ticker === ${JSON.stringify(motion === "full" ? "on" : "off")}`, 10000, `the ticker ${motion === "full" ? "on" : "off"}`);
      await new Promise((r) => setTimeout(r, 300));
      out[mode] = await rounds(app, motion === "full" ? 3 : 0, frames, since);
    }
    return out;
  } finally {
    for (const c of held) c.abort();
    await app.stop();
  }
}

const chromiumFigures = await chromiumRun();
const windowFigures = await windowRun();
// The ticker stopped is the anchor, the panel alone; the target holds with
// the room running.
print("Chromium", "scene stopped", chromiumFigures.out["scene stopped"], TARGET_MS);
print("Chromium", "scene running", chromiumFigures.out["scene running"], TARGET_MS);
print("WebKitGTK window", "scene stopped (reduced motion)", windowFigures["scene stopped"], TARGET_MS);
print("WebKitGTK window", "scene running", windowFigures["scene running"], TARGET_MS);
report("panel.bench", "Chromium: page heap after the changes", chromiumFigures.heapMb, "atMost", 60, " MB", "once, after garbage collection");
