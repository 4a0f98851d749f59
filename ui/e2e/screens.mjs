// Screenshots of the shell against the real headless app, at full width and
// at 500 px, with a few sessions and a held request:
//   node e2e/screens.mjs <velmora> <output folder>
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { addSessions } from "./sessions.mjs";

const [binary, outDir = "."] = process.argv.slice(2);
requireTools(binary);
const app = await startApp(binary);
const browser = await chromium.launch({ executablePath: CHROMIUM });
try {
  await addSessions(app, 6);
  // One held request, so the approvals panel has a card.
  const held = hookEvent(app, {
    hook_event_name: "PermissionRequest", session_id: "s-0", cwd: "/home/dev/project-0",
    tool_name: "Bash", tool_input: { command: "npm test" },
  }).catch(() => {});
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  await page.goto(app.link);
  await page.waitForSelector("body.ready");
  await page.waitForTimeout(1200);
  const full = path.join(outDir, "shell-full.png");
  await page.screenshot({ path: full });
  await page.setViewportSize({ width: 500, height: 800 });
  await page.waitForTimeout(400);
  const narrow = path.join(outDir, "shell-500.png");
  await page.screenshot({ path: narrow });
  console.log(full);
  console.log(narrow);
  void held;
} finally {
  await browser.close();
  await app.stop();
}
