// The approvals panel under load against the real release app: 200 sessions
// of which 50 hold a request, then state changes as a busy afternoon brings
// them: agents' tool steps, a new request that joins the panel and, once it
// showed, its decision that takes the card away again. For each, the time
// from the "rozid://state" frame reaching the page to the next painted frame
// (a task after the next animation frame). Measured on a machine without a
// GPU twice over:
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
import { openTestSocket, startWindowApp } from "./window.mjs";

const binary = process.argv[2] && path.resolve(process.argv[2]);
requireTools(binary);
const SESSIONS = 200;
const WAITING = 50;
const ROUNDS = 5;
// Of every four changes two are tool steps, one a request arriving and one
// that request decided.
const CHANGES = 20;
const TARGET_MS = 50;
// After the 200 sessions arrived the room builds its figures and the
// engines compile what they run often: measured from then on.
const SETTLE_MS = 4000;

const STATE_PREFIX = '{"event":"rozid://state"';
// Stamps a state frame as it arrives and again at the first task after the
// next animation frame, when the page has painted it.
const STAMP = `(text) => {
  if (typeof text !== "string" || !text.startsWith(${JSON.stringify(STATE_PREFIX)})) return;
  const entry = { t0: performance.now(), t1: null };
  window.__frames.push(entry);
  requestAnimationFrame(() => setTimeout(() => (entry.t1 = performance.now()), 0));
}`;
const CARDS = `document.querySelectorAll("#approvals li.request[data-req]")`;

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

// ROUNDS rounds of CHANGES changes. `page` is one engine's view of the page:
// value(script) gives a script's value, until(script, ms, what) waits for it
// to be true; `call` is the app's test socket. Returns each round's p95.
async function rounds(app, page, call, seed, held) {
  const stamped = () => page.value("window.__frames.length");
  // The state-to-paint times of the frames after the k-th, once `ready`
  // holds and one of them has painted.
  const since = async (k, ready, what) => {
    await page.until(`(${ready}) && window.__frames.slice(${k}).some((e) => e.t1 !== null)`, 10000, what);
    return page.value(`window.__frames.slice(${k}).filter((e) => e.t1 !== null).map((e) => e.t1 - e.t0)`);
  };
  const figures = [];
  let step = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const times = [];
    let asked = null;
    for (let i = 0; i < CHANGES; i++, step++) {
      const before = await stamped();
      if (i % 4 === 1) {
        // A session without a request asks (the odd ones never hold one).
        const n = (2 * (seed + step) + 1) % SESSIONS;
        const ctl = new AbortController();
        held.push(ctl);
        hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: `b-${n}`, cwd: `/home/dev/bench-${n}`, tool_name: "Bash", tool_input: { command: `make step-${step}` } }, ctl.signal).catch(() => {});
        times.push(...(await since(before, `${CARDS}.length === ${WAITING + 1}`, "the new request")));
        asked = await page.value(`Math.max(...[...${CARDS}].map((e) => Number(e.dataset.req)))`);
      } else if (i % 4 === 3) {
        const answer = await call("decide", { reqId: asked, decision: "allow" });
        if (!answer.ok) throw new Error(`decide ${asked}: ${JSON.stringify(answer)}`);
        times.push(...(await since(before, `${CARDS}.length === ${WAITING}`, "the decided request gone")));
      } else {
        const n = (seed + step * 7) % SESSIONS;
        await hookEvent(app, { hook_event_name: "PreToolUse", session_id: `b-${n}`, cwd: `/home/dev/bench-${n}`, tool_name: i % 2 ? "Edit" : "Read", tool_input: { file_path: `/home/dev/f${step}.ts` } });
        times.push(...(await since(before, "true", "a painted state")));
      }
    }
    figures.push(p95(times));
  }
  return figures;
}

function print(where, mode, figures) {
  const measured = `median of ${ROUNDS} rounds' p95 over ${CHANGES} state changes each (${figures.map((f) => f.toFixed(1)).join(", ")} ms)`;
  return report("panel.bench", `${where}: state event to paint, p95, ${mode}`, median(figures), "atMost", TARGET_MS, " ms", measured);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function chromiumRun() {
  let socket = "";
  const app = await startApp(binary, {
    before: (env, paths) => {
      socket = path.join(paths.root, "ipc.sock");
      env.VELMORA_IPC = socket;
    },
  });
  const held = [];
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--enable-unsafe-swiftshader"] });
  let ipc = null;
  try {
    ipc = await openTestSocket(socket, app);
    await fill(app, held);
    const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    // Every state frame is stamped as it arrives, before the app's handler.
    await tab.addInitScript(`(() => {
      const stamp = ${STAMP};
      const Native = window.WebSocket;
      window.__frames = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener("message", (m) => stamp(m.data));
        }
      };
    })()`);
    let events = null;
    await tab.routeWebSocket(/\/api\/events$/, (ws) => {
      ws.connectToServer();
      events = ws;
    });
    await tab.goto(app.link);
    // Scripts run as the debugger runs them: the page's policy allows no
    // eval, which waitForFunction with a text would need.
    const page = {
      value: (script) => tab.evaluate(script),
      async until(script, ms, what) {
        const end = Date.now() + ms;
        while (!(await tab.evaluate(script))) {
          if (Date.now() > end) throw new Error(`Chromium never showed ${what}`);
          await sleep(10);
        }
      },
    };
    await tab.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 30000 });
    await page.until(`${CARDS}.length === ${WAITING}`, 30000, "the held requests");
    const room = await tab.evaluate(() => document.getElementById("hall").sceneStats());
    if (room.renderer !== "webgl" || room.figures.length !== SESSIONS) throw new Error(`the room is not running: ${JSON.stringify({ renderer: room.renderer, figures: room.figures.length })}`);
    await sleep(SETTLE_MS);
    const out = {};
    for (const [mode, visible] of [["scene stopped", false], ["scene running", true]]) {
      events.send(JSON.stringify({ event: "rozid://visible", payload: visible }));
      await page.until(`document.getElementById("hall").dataset.ticker === ${JSON.stringify(visible ? "on" : "off")}`, 5000, "the ticker switched");
      await sleep(300);
      out[mode] = await rounds(app, page, ipc.call, visible ? 3 : 0, held);
    }
    const cdp = await tab.context().newCDPSession(tab);
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    return { out, heapMb: heap.usedSize / 1048576 };
  } finally {
    for (const c of held) c.abort();
    ipc?.close();
    await browser.close();
    await app.stop();
  }
}

async function windowRun() {
  // The guide seen, so no tutorial covers the window.
  const app = await startWindowApp(binary, { config: { guideSeen: true } });
  const held = [];
  try {
    // The window's scripts answer as text: JSON both ways.
    const page = {
      value: async (script) => JSON.parse(await app.page(`JSON.stringify(${script})`)),
      until: (script, ms, what) => app.until(script, ms, what),
    };
    await page.until("document.body.classList.contains('ready')", 90000, "a started page");
    await fill(app, held);
    await page.until(`${CARDS}.length === ${WAITING} && document.getElementById("hall").sceneStats?.()?.figures.length === ${SESSIONS}`, 60000, "the requests in the room");
    const renderer = await app.page("document.getElementById('hall').sceneStats().renderer");
    if (renderer !== "webgl") throw new Error(`the room is not running in the window: ${renderer}`);
    // The window's page is already running: each state frame is stamped where
    // the app's handler reads it, before any view sees it.
    await app.page(`(() => {
      const stamp = ${STAMP};
      const parse = JSON.parse;
      window.__frames = [];
      JSON.parse = function (text, reviver) {
        stamp(text);
        return parse.call(this, text, reviver);
      };
      return true;
    })()`);
    await sleep(SETTLE_MS);
    const out = {};
    for (const [mode, motion] of [["scene stopped", "calm"], ["scene running", "full"]]) {
      await app.call("set_prefs", { motion });
      await page.until(`document.getElementById("hall").dataset.ticker === ${JSON.stringify(motion === "full" ? "on" : "off")}`, 10000, `the ticker ${motion === "full" ? "on" : "off"}`);
      await sleep(300);
      out[mode] = await rounds(app, page, app.call, motion === "full" ? 3 : 0, held);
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
print("Chromium", "scene stopped", chromiumFigures.out["scene stopped"]);
print("Chromium", "scene running", chromiumFigures.out["scene running"]);
print("WebKitGTK window", "scene stopped (reduced motion)", windowFigures["scene stopped"]);
print("WebKitGTK window", "scene running", windowFigures["scene running"]);
report("panel.bench", "Chromium: page heap after the changes", chromiumFigures.heapMb, "atMost", 60, " MB", "once, after garbage collection");
