// Browser tests of the work journal against the real headless app, with
// Claude Code transcripts over the last 90 days and stored diary days: the
// timeline's five ranges, its periods, lanes and pages of events, the
// 30-second reload rule, the diary's heat-map levels, the level chip and a
// figure's "타임라인" opening its lane, and the board tab.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";
import { DAY, MINUTE, awayFromMidnight, boardAnswers, dayKey, dayStart, gitRepo, installGhStandin, recordInvokes, writeDiary, writeSession } from "./work_fixtures.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
await awayFromMidnight();
const now = Date.now();
const today = dayStart(now);
const SESSIONS = 30;
const PER = 15;
// Today's work lies in the hours before now. Just after midnight the
// sessions start closer together and their prompts come faster, so the last
// one is still no later than now.
const base = Math.max(now - 3 * 3_600_000, today + 1);
const step = Math.max(1, Math.floor((now - base) / 80));
const gap = Math.max(1, Math.min(MINUTE, Math.floor((now - base) / 2 / PER)));
const live = { sid: "s-live-0000", cwd: "/home/dev/zz-live" };
// Events per range: today's sessions, then one session yesterday, 3, 15 and 45 days ago.
const want = { today: SESSIONS * PER + 1, yesterday: 7 };
want.week = want.today + want.yesterday + 5;
want.month = want.week + 4;
want.quarter = want.month + 3;
// Stored days older than every transcript (so no recount replaces them):
// days ago -> XP, and the level each takes.
const heat = { 50: [15, 1], 51: [20, 1], 52: [21, 2], 53: [40, 2], 54: [41, 3], 55: [70, 3], 56: [71, 4], 57: [300, 4], 58: [0, 0] };

const repos = {};
let gh = "";
const app = await startApp(binary, {
  before: (env, paths) => {
    env.TZ = "UTC";
    writeSession(paths, { ...live, at: base, prompts: 1, text: () => "맨 처음 한 일" });
    for (let i = 0; i < SESSIONS; i++) {
      const sid = `s-${String(i).padStart(2, "0")}-0000`;
      writeSession(paths, { sid, cwd: `/home/dev/app-${String(i).padStart(2, "0")}`, at: base + step + i * step, prompts: PER, gap, text: (k) => `앱 ${i} 작업 ${k}` });
    }
    writeSession(paths, { sid: "s-yday-0000", cwd: "/home/dev/old-a", at: today - DAY + 12 * 3_600_000, prompts: 7 });
    writeSession(paths, { sid: "s-3d-00000", cwd: "/home/dev/old-b", at: today - 3 * DAY + 12 * 3_600_000, prompts: 5 });
    writeSession(paths, { sid: "s-15d-0000", cwd: "/home/dev/old-c", at: today - 15 * DAY + 12 * 3_600_000, prompts: 4 });
    writeSession(paths, { sid: "s-45d-0000", cwd: "/home/dev/old-d", at: today - 45 * DAY + 12 * 3_600_000, prompts: 3 });
    writeDiary(paths, now, Object.fromEntries(Object.entries(heat).map(([ago, [xp]]) => [ago, xp])));
    // Two repositories for the board (sessions start in them later), and the
    // gh stand-in first on PATH.
    repos.shop = gitRepo(path.join(paths.work, "shop"), ["feat", "review", "ci-only"]);
    repos.tools = gitRepo(path.join(paths.work, "tools"), ["tools-only"]);
    gh = installGhStandin(env, paths, boardAnswers(now));
  },
});

const softGl = ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: softGl });
try {
  await hookEvent(app, { hook_event_name: "SessionStart", session_id: live.sid, cwd: live.cwd });
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 }, locale: "ko-KR" });
  watch(page, "live", (text) => text.includes("Failed to load resource"));
  const invoked = recordInvokes(page);
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });
  const W = "#work";
  const count = async () => {
    await page.waitForSelector(`${W} .tl-filter .count`, { timeout: 30000 });
    return page.textContent(`${W} .tl-filter .count`);
  };
  const range = async (key) => {
    await page.click(`${W} .ranges button[data-range="${key}"]`);
    await page.waitForSelector(`${W} .ranges button[data-range="${key}"][aria-pressed="true"]`);
    return count();
  };

  await check("the 🗂 button opens the journal on the timeline with 24 lanes and a page of 200 events", async () => {
    await page.click("#btn-work");
    await page.waitForSelector(`${W}[open][data-tab="timeline"]`, { timeout: 5000 });
    const c = await count();
    assert(c === `${want.today}개 중 200개`, c);
    assert((await page.$$(`${W} ul.events li.event`)).length === 200, "rows on the first page");
    assert((await page.$$(`${W} li.lane`)).length === 24, `lanes ${(await page.$$(`${W} li.lane`)).length}`);
    const more = await page.textContent(`${W} button.more-lanes`);
    assert(more === `줄 ${SESSIONS + 1 - 24}개 더 보기`, more);
    assert(!(await page.$(`${W} li.lane[data-lane="${live.sid}"]`)), "the least recent lane is among the 24");
    await page.click(`${W} button.more-lanes`);
    assert((await page.$$(`${W} li.lane`)).length === SESSIONS + 1, "expanded lanes");
  });

  await check("200 more events per press, and the last press shows the rest", async () => {
    await page.click(`${W} button.more-events`);
    assert((await count()) === `${want.today}개 중 400개`, await count());
    const last = await page.textContent(`${W} button.more-events`);
    assert(last === `${want.today - 400}개 더 보기`, last);
    await page.click(`${W} button.more-events`);
    assert((await count()) === `${want.today}개 중 ${want.today}개`, await count());
    assert(!(await page.$(`${W} button.more-events`)), "a more button with nothing more");
  });

  await check("the five ranges each show their own events; periods step back and forward", async () => {
    for (const key of ["yesterday", "week", "month", "quarter", "today"]) {
      const c = await range(key);
      const n = want[key];
      assert(c === `${n}개 중 ${Math.min(200, n)}개`, `${key}: ${c}`);
    }
    assert(await page.isDisabled(`${W} button.next`), "next enabled at the current period");
    await page.click(`${W} button.prev`);
    await page.waitForSelector(`${W} button.next:not([disabled])`);
    assert((await count()) === `${want.yesterday}개 중 ${want.yesterday}개`, `today one back: ${await count()}`);
    const shifts = invoked.filter((c) => c.name === "get_timeline").map((c) => `${c.args.range}:${c.args.shift}`);
    assert(shifts.at(-1) === "today:1", shifts.join(","));
    await page.click(`${W} button.next`);
    await page.waitForSelector(`${W} button.next[disabled]`);
    assert((await count()).startsWith(`${want.today}개`), await count());
    await range("quarter");
    assert(await page.isDisabled(`${W} button.prev`), "the 90-day range steps back");
    await range("today");
  });

  await check("events filter by kind, text and lane", async () => {
    await page.fill(`${W} .tl-filter input[type=search]`, "앱 27 작업");
    assert((await count()) === `${PER}개 중 ${PER}개`, await count());
    await page.fill(`${W} .tl-filter input[type=search]`, "");
    await page.selectOption(`${W} .tl-filter select[name=kind]`, "commit");
    assert((await count()) === "0개 중 0개", await count());
    await page.selectOption(`${W} .tl-filter select[name=kind]`, "");
    await page.click(`${W} li.lane[data-lane="s-25-0000"] .lane-name`);
    assert((await count()) === `${PER}개 중 ${PER}개`, await count());
    const lanes = await page.$$eval(`${W} ul.events li.event`, (els) => [...new Set(els.map((e) => e.dataset.lane))]);
    assert(JSON.stringify(lanes) === JSON.stringify(["s-25-0000"]), lanes.join(","));
    await page.click(`${W} li.lane[data-lane="s-25-0000"] .lane-name`);
  });

  await check("a tab loads again only after 30 s or when a lane is asked for", async () => {
    await page.keyboard.press("Escape");
    const before = invoked.filter((c) => c.name === "get_timeline").length;
    await page.click("#btn-work");
    await page.waitForSelector(`${W}[open] .tl-filter .count`);
    assert(invoked.filter((c) => c.name === "get_timeline").length === before, "reloaded within 30 s");
    await page.keyboard.press("Escape");
    await page.evaluate((lane) => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "timeline", lane } })), "s-02-0000");
    await until(async () => invoked.filter((c) => c.name === "get_timeline").length === before + 1, 5000, "a reload for the lane");
    await page.waitForSelector(`${W} li.lane.current[data-lane="s-02-0000"]`, { timeout: 20000 });
    await page.keyboard.press("Escape");
  });

  await check("a figure's 타임라인 opens its lane, even past the 24 shown", async () => {
    await page.waitForSelector("#hall.scene-on canvas.scene-canvas", { timeout: 15000 });
    const at = await until(() => page.evaluate((sid) => document.getElementById("hall").sceneStats?.().figures.find((f) => f.id === sid), live.sid), 10000, "the figure");
    const box = await page.locator("#hall").boundingBox();
    await page.mouse.click(box.x + at.x + at.w / 2, box.y + at.y + at.h / 2);
    await page.waitForSelector("#hall .scene-card:not([hidden])", { timeout: 5000 });
    await page.click("#hall .scene-card button:has-text('타임라인')");
    await page.waitForSelector(`${W}[open] li.lane.current[data-lane="${live.sid}"]`, { timeout: 20000 });
    const lanes = await page.$$eval(`${W} ul.events li.event`, (els) => [...new Set(els.map((e) => e.dataset.lane))]);
    assert(JSON.stringify(lanes) === JSON.stringify([live.sid]), lanes.join(","));
    assert((await page.$$(`${W} li.lane`)).length === 25, "24 lanes and the one asked for");
    await page.keyboard.press("Escape");
  });

  await check("the level chip opens the diary; its heat map takes each day's level", async () => {
    await page.waitForSelector("#lv-chip:not([hidden])", { timeout: 20000 });
    await page.click("#lv-chip");
    await page.waitForSelector(`${W}[open][data-tab="diary"] .heat`, { timeout: 20000 });
    const got = {};
    for (const ago of Object.keys(heat)) {
      const date = dayKey(today - Number(ago) * DAY + 12 * 3_600_000);
      got[ago] = await page.getAttribute(`${W} .heat .cell[data-date="${date}"]`, "data-level");
    }
    const expect = Object.fromEntries(Object.entries(heat).map(([ago, [, lv]]) => [ago, String(lv)]));
    assert(JSON.stringify(got) === JSON.stringify(expect), `${JSON.stringify(got)} != ${JSON.stringify(expect)}`);
    const head = await page.textContent(`${W} .diary-head .level`);
    const chip = await page.textContent("#lv-chip");
    assert(chip.startsWith(head.split(" · ")[0]), `${head} / ${chip}`);
    const rule = await page.textContent(`${W} .diary .rule`);
    assert(rule.startsWith("XP = 일한 10분마다 1(하루 60까지) + 보낸 말 1 + 결재 1 + 내 커밋 3 + 나온 날 5."), rule);
    assert((await page.$$(`${W} ul.achievements li`)).length === 9, "achievements");
  });

  await check("the board without a repository in the sessions' folders says so", async () => {
    await page.click(`${W} .tabs button[data-tab="board"]`);
    await page.waitForSelector(`${W} .board .empty`, { timeout: 30000 });
    const text = await page.textContent(`${W} .board .empty`);
    assert(text === "최근 14일 동안 세션이 일한 폴더에서 git 저장소를 찾지 못했어요. 세션 폴더(또는 그 바로 아래 폴더)가 git 저장소면 여기에 나와요.", text);
    const first = invoked.filter((c) => c.name === "get_board")[0];
    assert(first && first.args.root === null && first.args.force === false, JSON.stringify(first));
  });

  const ghCalls = () => (existsSync(path.join(gh, "calls.log")) ? readFileSync(path.join(gh, "calls.log"), "utf8").split("\n").filter(Boolean) : []);
  const col = (cls) => `${W} .board-cols .col.${cls}`;
  await check("the board's columns: working, in review, CI failing (pull requests, then branches), merged within a week", async () => {
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: "s-shop-0000", cwd: repos.shop });
    await hookEvent(app, { hook_event_name: "UserPromptSubmit", session_id: "s-shop-0000", cwd: repos.shop, prompt: "결제 고쳐 줘" });
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: "s-tool-0000", cwd: repos.tools });
    await page.keyboard.press("Escape");
    // Loaded less than 30 s ago: reopening repaints; "새로 고침" loads.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "board" } })));
    await page.click(`${W} .board button.refresh`);
    await page.waitForSelector(`${W} .board select[name=repo]`, { timeout: 30000 });
    const options = await page.$$eval(`${W} .board select[name=repo] option`, (els) => els.map((o) => o.textContent));
    assert(JSON.stringify(options) === JSON.stringify(["shop · 지금 1", "tools · 지금 1"]) || JSON.stringify(options) === JSON.stringify(["tools · 지금 1", "shop · 지금 1"]), options.join("|"));
    if ((await page.inputValue(`${W} .board select[name=repo]`)) !== repos.shop) {
      await page.selectOption(`${W} .board select[name=repo]`, repos.shop);
      await page.waitForSelector(`${W} .branch-table tr[data-branch="feat"]`, { timeout: 30000 });
    }
    const counts = await page.$$eval(`${W} .board-cols .col h4`, (els) => els.map((h) => h.textContent));
    assert(JSON.stringify(counts) === JSON.stringify(["일하는 중1", "나를 기다림0", "검토 중1", "CI 실패2", "머지됨1"]), counts.join("|"));
    assert((await page.$$eval(`${col("col-review")} .card`, (els) => els.map((e) => e.dataset.pr))).join() === "8", "review");
    assert((await page.$$eval(`${col("col-failing")} .card`, (els) => els.map((e) => e.dataset.pr ?? e.dataset.branch))).join() === "7,ci-only", "ci-fail");
    assert((await page.$$eval(`${col("col-merged")} .card`, (els) => els.map((e) => e.dataset.pr))).join() === "3", "a pull request merged 604,800,001 ms ago is in 머지됨");
    assert((await page.textContent(`${W} .board button.github`)) === "GitHub dev/shop", "github button");
  });

  await check("a failing pull request's badge names its checks, and its repair text is quoted and clean", async () => {
    const card = `${col("col-failing")} .card[data-pr="7"]`;
    const badge = await page.textContent(`${card} .ci`);
    assert(badge === "CI 실패 lint build, unit-tests 외 1", badge);
    assert((await page.getAttribute(`${card} .ci`, "title")) === "실패한 검사: lint build, unit-tests, e2e", await page.getAttribute(`${card} .ci`, "title"));
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.click(`${card} button.copy`);
    const text = await page.evaluate(() => navigator.clipboard.readText());
    assert(text === "PR #7('feat')의 CI 가 실패했어요: lint build, unit-tests, e2e. `gh pr checks 7` 와 `gh run view --log-failed` 로 실패 원인을 확인하고 고쳐 주세요. 고친 뒤 같은 브랜치에 커밋·푸시해 주세요.", text);
    await page.click(`${col("col-failing")} .card[data-branch="ci-only"] button.copy`);
    const branchText = await page.evaluate(() => navigator.clipboard.readText());
    assert(branchText === "'ci-only' 브랜치의 CI 가 실패했어요: nightly. `gh run list --branch 'ci-only'` 와 `gh run view --log-failed` 로 실패 원인을 확인하고 고쳐 주세요.", branchText);
  });

  await check("the select shows another repository; 새로 고침 scans again with force", async () => {
    await page.selectOption(`${W} .board select[name=repo]`, repos.tools);
    await page.waitForSelector(`${W} .branch-table tr[data-branch="tools-only"]`, { timeout: 30000 });
    const sent = invoked.filter((c) => c.name === "get_board").at(-1);
    assert(sent.args.root === repos.tools && sent.args.force === false, JSON.stringify(sent));
    const before = ghCalls().length;
    await page.click(`${W} .board button.refresh`);
    await page.waitForSelector(`${W} .branch-table tr[data-branch="tools-only"]`, { timeout: 30000 });
    const forced = invoked.filter((c) => c.name === "get_board").at(-1);
    assert(forced.args.root === repos.tools && forced.args.force === true, JSON.stringify(forced));
    await until(() => ghCalls().length > before, 10000, "a new scan within 20 s");
    await page.keyboard.press("Escape");
  });

  await check("no console error or policy violation", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
} finally {
  await browser.close();
  await app.stop();
}
finish();
