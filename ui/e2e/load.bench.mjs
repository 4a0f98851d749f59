// Cold load of the shell from the real app in headless Chromium with 20
// sessions: time to the UI-ready mark, the Brotli bytes of everything loaded
// before it, and the embedded set's total stored size.
//   node e2e/load.bench.mjs <velmora> <web_assets.bin>
import { statSync } from "node:fs";
import http from "node:http";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { addSessions } from "./sessions.mjs";
import { report } from "./bench_report.mjs";

const [binary, blob] = process.argv.slice(2);
requireTools(binary);
const RUNS = 7;

function storedSize(origin, path, cookie) {
  return new Promise((resolve, reject) => {
    const req = http.get(origin + path, { headers: { cookie, "accept-encoding": "br" } }, (res) => {
      let n = 0;
      res.on("data", (d) => (n += d.length));
      res.on("end", () => resolve(n));
    });
    req.on("error", reject);
  });
}

const app = await startApp(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM });
try {
  await addSessions(app, 20);
  const first = await browser.newContext();
  const warm = await first.newPage();
  await warm.goto(app.link);
  await warm.waitForSelector("body.ready");
  const sessions = await warm.$$eval("#roster li.session", (els) => els.length);
  const cookies = await first.cookies();
  await first.close();

  const times = [];
  let loaded = [];
  for (let i = 0; i < RUNS; i++) {
    const ctx = await browser.newContext();
    await ctx.addCookies(cookies);
    const page = await ctx.newPage();
    await page.goto(app.origin + "/");
    const r = await page.evaluate(async () => {
      const mark = () => performance.getEntriesByName("velmora-ui-ready")[0];
      while (!mark()) await new Promise((res) => setTimeout(res, 5));
      const at = mark().startTime;
      const paths = performance
        .getEntriesByType("resource")
        .filter((e) => e.responseEnd <= at && e.initiatorType !== "fetch" && e.initiatorType !== "xmlhttprequest")
        .map((e) => new URL(e.name).pathname);
      return { at, paths: ["/", ...paths] };
    });
    times.push(r.at);
    loaded = r.paths;
    await ctx.close();
  }
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  let brBytes = 0;
  for (const p of new Set(loaded)) brBytes += await storedSize(app.origin, p, cookie);
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `ui_load sessions=${sessions} runs=${RUNS} ready_median_ms=${median.toFixed(1)} ready_max_ms=${times[times.length - 1].toFixed(1)} ` +
      `loaded_files=${new Set(loaded).size} loaded_br_bytes=${brBytes} embedded_bytes=${statSync(blob).size} ` +
      `(targets: ready < 1000 ms, loaded < 460800 bytes)`,
  );
  report("load.bench", "cold load to UI-ready, 20 sessions", median, "atMost", 1000, " ms", `median of ${RUNS} runs`);
  report("load.bench", "Brotli bytes loaded before UI-ready", brBytes, "atMost", 460800, " B", "one cold load");
} finally {
  await browser.close();
  await app.stop();
}
