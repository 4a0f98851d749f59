// Browser test of the header's level chip against the real headless app: the
// diary it shows comes from a transcript of today and two days kept in
// diary.json, not from the demo back end, and the file keeps both stored days.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, watch } from "./checks.mjs";
import { DAY, MINUTE, awayFromMidnight } from "./work_fixtures.mjs";

const key = (ms) => new Date(ms).toISOString().slice(0, 10);

await awayFromMidnight();
const now = Date.now();
const todayStart = now - (now % DAY);
// Three prompts five minutes apart, all on today's date (UTC, the app's zone here).
const base = Math.max(now - 10 * MINUTE, todayStart + 1);
const cwd = "/home/dev/diary-app";
const line = (ms, text) =>
  JSON.stringify({ type: "user", message: { role: "user", content: text }, sessionId: "s-diary", cwd, timestamp: new Date(ms).toISOString() }) + "\n";

const stored = (ms) => ({ date: key(ms), prompts: 1, xp: 1000 });
const days = { [key(todayStart - DAY)]: stored(todayStart - DAY), [key(todayStart - 2 * DAY)]: stored(todayStart - 2 * DAY) };
// Today: 5 for the day, 3 prompts, 1 for ten minutes. 2,009 points: 10 = floor(sqrt(2009 / 20)), level 11.
const wantXp = 2009;

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const app = await startApp(binary, {
  before: (env, paths) => {
    env.TZ = "UTC";
    const projects = path.join(paths.claude, "projects", "-home-dev-diary-app");
    mkdirSync(projects, { recursive: true });
    writeFileSync(path.join(projects, "s-diary.jsonl"), line(base, "일지 확인") + line(base + 5 * MINUTE, "계속") + line(base + 10 * MINUTE, "끝"));
    writeFileSync(path.join(paths.data, "diary.json"), JSON.stringify({ version: 1, days }));
  },
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  watch(page, "live", (text) => text.includes("Failed to load resource"));
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });

  await check("the level chip shows the diary's level, streak and points", async () => {
    await page.waitForSelector("#lv-chip:not([hidden])", { timeout: 20000 });
    const text = await page.textContent("#lv-chip");
    assert(text === "Lv 11 🔥3", `chip text ${JSON.stringify(text)}`);
    const title = await page.getAttribute("#lv-chip", "title");
    assert(title === `원정 일지 — 숙련 모험가 · XP ${wantXp} · 연속 3일(최고 3일)`, `chip title ${JSON.stringify(title)}`);
    const cold = await page.evaluate(() => document.getElementById("lv-chip").classList.contains("cold"));
    assert(!cold, "today is active, yet the chip is cold");
  });

  await check("diary.json holds today beside the stored days", async () => {
    const file = JSON.parse(readFileSync(path.join(app.data, "diary.json"), "utf8"));
    assert(file.version === 1, `version ${file.version}`);
    const keys = Object.keys(file.days);
    assert(JSON.stringify(keys) === JSON.stringify([key(todayStart - 2 * DAY), key(todayStart - DAY), key(todayStart)]), keys.join(","));
    const today = file.days[key(todayStart)];
    assert(today.prompts === 3 && today.workMs === 10 * MINUTE && today.xp === 9, JSON.stringify(today));
    assert(JSON.stringify(today.folders) === JSON.stringify([["diary-app", 10 * MINUTE]]), JSON.stringify(today.folders));
  });

  await check("no console error or policy violation", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
} finally {
  await browser.close();
  await app.stop();
}
finish();
