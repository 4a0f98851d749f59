// Screenshots of the work journal (timeline, board, diary) and the workshop
// (an agent's form, an MCP server's form after a check, the skills) against
// the real headless app, at the window's default 960×640 and its 320×220
// minimum, in both built-in themes:
//   node e2e/work_screens.mjs <velmora> <output folder>
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { DAY, boardAnswers, dayStart, gitRepo, installClaudeStandin, installGhStandin, writeAgent, writeDiary, writeSession, writeSkill } from "./work_fixtures.mjs";

const [binary, outDir = "."] = process.argv.slice(2);
requireTools(binary);
mkdirSync(outDir, { recursive: true });
const now = Date.now();
const base = Math.max(now - 3 * 3_600_000, dayStart(now) + 1);

for (const theme of ["fantasy-rozid", "joseon-court"]) {
  let repo = "";
  const app = await startApp(binary, {
    config: { themeId: theme },
    before: (env, paths) => {
      env.TZ = "UTC";
      installClaudeStandin(env, paths);
      repo = gitRepo(path.join(paths.work, "shop"), ["feat", "review", "ci-only"]);
      installGhStandin(env, paths, boardAnswers(now));
      for (let i = 0; i < 6; i++) {
        writeSession(paths, { sid: `s-${i}-0000`, cwd: i === 0 ? repo : `/home/dev/clients/acme-corporation/app-${i}`, at: base + i * 9 * 60_000, prompts: 12, text: (k) => `화면 ${i}의 ${k}번째 고칠 곳을 찾아서 테스트와 함께 고쳐 주세요` });
      }
      writeSession(paths, { sid: "s-old-0000", cwd: "/home/dev/old", at: dayStart(now) - 2 * DAY + 3_600_000, prompts: 5 });
      const days = {};
      for (let d = 3; d <= 120; d += 1) days[d] = (d * 29) % 110;
      writeDiary(paths, now, days);
      writeAgent(path.join(paths.claude, "agents"), "reviewer", { description: "바뀐 코드를 읽고 고칠 점을 짚어 줘요", tools: "Read, Grep, Glob", model: "sonnet", color: "blue" }, "리뷰해 주세요.");
      writeAgent(path.join(repo, ".claude", "agents"), "shop-helper", { description: "가게 코드 도우미", model: "haiku" }, "도와요.");
      writeSkill(path.join(paths.claude, "skills"), "release-notes", "릴리스 노트를 써요");
      writeFileSync(path.join(paths.claude, ".claude.json"), JSON.stringify({
        mcpServers: { docs: { type: "stdio", command: "npx", args: ["docs-mcp", "--stdio"], env: { DOCS_TOKEN: "secret-1" } }, search: { type: "http", url: "https://search.example.invalid/mcp", headers: { Authorization: "Bearer x" } } },
      }));
    },
  });
  const browser = await chromium.launch({ executablePath: CHROMIUM });
  try {
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: "s-0-0000", cwd: repo });
    const context = await browser.newContext({ viewport: { width: 960, height: 640 }, locale: "ko-KR" });
    const page = await context.newPage();
    await page.goto(app.link);
    await page.waitForSelector("body.ready");
    const shots = [
      ["timeline", async () => {
        await page.click("#btn-work");
        await page.waitForSelector("#work .tl-filter .count", { timeout: 30000 });
      }],
      ["board", async () => {
        await page.click('#work .tabs button[data-tab="board"]');
        await page.waitForFunction(() => !document.querySelector("#work .board")?.textContent?.includes("불러오는 중"), null, { timeout: 30000 });
      }],
      ["diary", async () => {
        await page.click('#work .tabs button[data-tab="diary"]');
        await page.waitForSelector("#work .heat", { timeout: 30000 });
      }],
      ["workshop-agent", async () => {
        await page.keyboard.press("Escape");
        await page.click("#btn-workshop");
        await page.waitForSelector("#workshop .ws-item");
        await page.click('#workshop .ws-item:has(.name:text-is("reviewer"))');
      }],
      ["workshop-mcp", async () => {
        await page.click('#workshop .tabs button[data-tab="mcp"]');
        await page.click('#workshop .ws-item:has(.name:text-is("docs"))');
        await page.click("#workshop form.mcp-form button.check");
        await page.waitForSelector("#workshop .verdict", { timeout: 10000 });
      }],
      ["workshop-skills", async () => {
        await page.click('#workshop .tabs button[data-tab="skills"]');
      }],
    ];
    for (const [name, go] of shots) {
      await page.setViewportSize({ width: 960, height: 640 });
      await go();
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(outDir, `${theme}-${name}-960.png`) });
      await page.setViewportSize({ width: 320, height: 220 });
      await page.waitForTimeout(150);
      await page.screenshot({ path: path.join(outDir, `${theme}-${name}-320.png`) });
    }
  } finally {
    await browser.close();
    await app.stop();
  }
}
console.log(`screenshots in ${outDir}`);
