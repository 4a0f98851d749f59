// The animated room with 30 sessions in headless Chromium (software WebGL)
// against the real app: frames a second, the room's own time per frame, and
// the CPU of all of Chromium's processes while the room runs and while the
// window is hidden ("rozid://visible" false).
//   node e2e/scene.bench.mjs <velmora>
import { readFileSync, readdirSync } from "node:fs";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { report } from "./bench_report.mjs";

const [binary] = process.argv.slice(2);
requireTools(binary);
const SESSIONS = 30;
const WINDOW_MS = 6000;
const TICKS = 100; // USER_HZ on Linux

async function hook(app, agent, event) {
  await fetch(`http://127.0.0.1:${app.hookPort}/tessark/${agent}/${app.token}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(event),
  });
}

// utime + stime of Chromium's processes (the browser this script started and
// all below it), in ticks; the app, also a child of this script, is not counted.
function treeTicks() {
  const parent = new Map();
  const ticks = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(name), Number(rest[1]));
      ticks.set(Number(name), Number(rest[11]) + Number(rest[12]));
    } catch {
      // Gone between the listing and the read.
    }
  }
  const roots = new Set();
  for (const [pid, pp] of parent) {
    if (pp !== process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("chrom")) roots.add(pid);
    } catch {
      // Gone.
    }
  }
  let sum = 0;
  for (const [pid, t] of ticks) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) {
      if (roots.has(p)) {
        sum += t;
        break;
      }
    }
  }
  return sum;
}

async function cpuPercent(ms) {
  const a = treeTicks();
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, ms));
  const b = treeTicks();
  return ((b - a) / TICKS / ((Date.now() - t0) / 1000)) * 100;
}

const app = await startApp(binary);
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"],
});
try {
  for (let i = 0; i < SESSIONS; i++) {
    const agent = i % 3 === 1 ? "codex" : "claude";
    const sid = `bench-${i}`;
    const cwd = `/home/dev/project-${i}`;
    await hook(app, agent, { hook_event_name: "SessionStart", session_id: sid, cwd });
    await hook(app, agent, { hook_event_name: "UserPromptSubmit", session_id: sid, cwd, prompt: `작업 ${i}` });
    if (i % 2 === 0) await hook(app, agent, { hook_event_name: "PreToolUse", session_id: sid, cwd, tool_name: "Edit", tool_input: { file_path: `${cwd}/a.ts` } });
  }
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  let events = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    events = ws;
  });
  await page.goto(app.link);
  await page.waitForSelector("#hall.scene-on canvas", { timeout: 30000 });
  await page.waitForFunction((n) => document.querySelectorAll("#hall .scene-figures li").length === n, SESSIONS, { timeout: 15000 });
  // Past the first frames' shader and texture uploads.
  await page.waitForTimeout(2000);
  const stats = () => page.evaluate(() => document.getElementById("hall").sceneStats());
  if (treeTicks() === 0) throw new Error("no Chromium process found under this script");

  const before = await stats();
  const t0 = Date.now();
  const cpuVisible = await cpuPercent(WINDOW_MS);
  const after = await stats();
  const elapsed = Date.now() - t0;
  const fps = ((after.frames - before.frames) * 1000) / elapsed;
  const draws = ((after.renders - before.renders) * 1000) / elapsed;

  events.send(JSON.stringify({ event: "rozid://visible", payload: false }));
  await page.waitForTimeout(500);
  const hiddenBefore = await stats();
  const cpuHidden = await cpuPercent(WINDOW_MS);
  const hiddenAfter = await stats();

  console.log(
    `scene sessions=${SESSIONS} renderer=${after.renderer} fps=${fps.toFixed(1)} draws_per_s=${draws.toFixed(1)} frame_avg_ms=${after.avgMs.toFixed(2)} ` +
      `frame_p95_ms=${after.p95Ms.toFixed(2)} cpu_visible_pct=${cpuVisible.toFixed(1)} ` +
      `cpu_hidden_pct=${cpuHidden.toFixed(1)} hidden_frames=${hiddenAfter.frames - hiddenBefore.frames} ` +
      `(targets: fps <= 30, frame < 33.3 ms, hidden ~0 %)`,
  );
  const over = `over ${WINDOW_MS / 1000} s`;
  report("scene.bench", "frames per second, room shown", fps, "atMost", 30, " fps", over);
  report("scene.bench", "room's time per frame, p95", after.p95Ms, "atMost", 33.3, " ms", over);
  report("scene.bench", "frames drawn while hidden", hiddenAfter.frames - hiddenBefore.frames, "atMost", 0, "", over);
} finally {
  await browser.close();
  await app.stop();
}
