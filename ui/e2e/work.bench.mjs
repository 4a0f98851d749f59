// How long the work journal's tabs and the workshop take to open once their
// data arrived, in headless Chromium against the real release app: a
// 2,000-event day of 40 sessions, 90 stored diary days, 20 sub-agents and 20
// MCP servers, a repository of 30 branches for the board. Each sample is a fresh
// page that opens the view once; the time runs from the command's answer
// reaching the page to the first frame after the view painted it.
//   node e2e/work.bench.mjs <velmora>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { report } from "./bench_report.mjs";
import { dayStart, gitRepo, writeAgent, writeDiary, writeSession } from "./work_fixtures.mjs";

const [binary] = process.argv.slice(2);
requireTools(binary);
const SAMPLES = 15;
const TARGET_MS = 150;
const SESSIONS = 40;
const PER = 50;

const now = Date.now();
const today = dayStart(now);
const base = Math.max(now - 4 * 3_600_000, today + 1);
const step = Math.max(1, Math.floor((now - base) / (SESSIONS + PER + 2)));
const app = await startApp(binary, {
  before: (env, paths) => {
    env.TZ = "UTC";
    // A repository with 30 branches that ten of the sessions work in.
    const repo = gitRepo(path.join(paths.work, "shop"), Array.from({ length: 30 }, (_, b) => `feature-${b}`));
    for (let i = 0; i < SESSIONS; i++) {
      writeSession(paths, { sid: `b-${String(i).padStart(2, "0")}-0000`, cwd: i < 10 ? repo : `/home/dev/bench-${i}`, at: base + i * step, prompts: PER, text: (k) => `벤치 ${i} 작업 ${k} — 화면을 고치고 테스트를 돌려요` });
    }
    const days = {};
    for (let d = 1; d <= 90; d++) days[d] = (d * 37) % 120;
    writeDiary(paths, now, days);
    for (let i = 0; i < 20; i++) writeAgent(path.join(paths.claude, "agents"), `agent-${i}`, { description: `에이전트 ${i}`, tools: "Read, Grep", model: "sonnet" }, "할 일");
    const servers = {};
    for (let i = 0; i < 20; i++) servers[`srv-${i}`] = { type: "stdio", command: "npx", args: [`srv-${i}`], env: { TOKEN: `t-${i}` } };
    mkdirSync(paths.claude, { recursive: true });
    writeFileSync(path.join(paths.claude, ".claude.json"), JSON.stringify({ mcpServers: servers }));
  },
});
const browser = await chromium.launch({ executablePath: CHROMIUM });
const views = {
  timeline: { command: "get_timeline", open: (p) => p.click("#btn-work") },
  diary: { command: "get_diary", open: (p) => p.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "diary" } }))) },
  board: { command: "get_board", open: (p) => p.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "board" } }))) },
  workshop: { command: "get_workshop", open: (p) => p.click("#btn-workshop") },
};
const results = {};
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  // The answer's arrival and the frame after the view painted it.
  await page.addInitScript(() => {
    window.__arrived = {};
    window.__painted = [];
    const native = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const res = await native(input, init);
      const m = String(typeof input === "string" ? input : input.url).match(/\/api\/invoke\/([a-z_]+)/);
      if (m) window.__arrived[m[1]] = performance.now();
      return res;
    };
    window.addEventListener("work-painted", () => {
      requestAnimationFrame(() => setTimeout(() => window.__painted.push(performance.now()), 0));
    });
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready");
  const hasBoard = await page.evaluate(async () => {
    const res = await fetch("/api/invoke/get_board", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ root: null, force: false }) });
    const body = await res.json().catch(() => null);
    return !(body && body.ok === false && body.kind === "notFound");
  });
  const events = await page.evaluate(async () => {
    const res = await fetch("/api/invoke/get_timeline", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ range: "today", shift: 0 }) });
    return (await res.json()).result.events.length;
  });
  for (const [name, v] of Object.entries(views)) {
    if (name === "board" && !hasBoard) continue;
    const times = [];
    for (let i = 0; i < SAMPLES; i++) {
      await page.reload();
      await page.waitForSelector("body.ready");
      // The page's own start (the scene's textures, the first state) settles first.
      await page.waitForTimeout(800);
      await v.open(page);
      const ms = await page.waitForFunction((cmd) => {
        const t0 = window.__arrived[cmd];
        const t1 = window.__painted[0];
        return t0 !== undefined && t1 !== undefined ? t1 - t0 : null;
      }, v.command, { timeout: 30000 });
      times.push(await ms.jsonValue());
    }
    times.sort((a, b) => a - b);
    results[name] = { p50: times[Math.floor(times.length / 2)], p95: times[Math.min(times.length - 1, Math.ceil(times.length * 0.95) - 1)], max: times[times.length - 1] };
  }
  for (const [name, r] of Object.entries(results)) {
    report("work.bench", `${name}: answer to painted frame, p95`, r.p95, "atMost", TARGET_MS, " ms",
      `${SAMPLES} fresh opens on a ${events}-event day (p50 ${r.p50.toFixed(1)} ms, max ${r.max.toFixed(1)} ms)`);
  }
  if (!hasBoard) console.log("work.bench: board not measured, this build has no get_board");
  // A missed target is the table's to show; a day short of its events could not measure.
  const ok = events >= 2000;
  if (!ok) process.exitCode = 1;
} finally {
  await browser.close();
  await app.stop();
}
