// Screenshots of the shell against the real headless app, at full width and
// at 500 px, with a few sessions and a held request; then the views one by
// one (the hall with its panels, the poster's question sheet, the
// conversation window, the new-session form, the terminal panel, the
// settings and small-window mode) at the window's default 960×640 and its
// 320×220 minimum, in both built-in themes:
//   node e2e/screens.mjs <velmora> <output folder>
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { addSessions } from "./sessions.mjs";

const [binary, outDir = "."] = process.argv.slice(2);
requireTools(binary);

const line = (o) => JSON.stringify(o) + "\n";
const LONG = "/home/dev/work/clients/acme-corporation/monorepo/packages/frontend-dashboard";
const CONVO = "33333333-shot-4000-8000-000000000000";

// A conversation with a tool call and its result, a past session in a deep
// folder, and two theme files that do not load.
function fixtures(paths) {
  const t = Date.now() - 120_000;
  const at = (ms, uuid, parentUuid) => ({ sessionId: CONVO, cwd: LONG, timestamp: new Date(t + ms).toISOString(), uuid, parentUuid });
  const dir = path.join(paths.claude, "projects", LONG.replace(/\//g, "-"));
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${CONVO}.jsonl`);
  writeFileSync(
    file,
    line({ type: "user", ...at(0, "s-1", null), message: { role: "user", content: "README 를 읽고 요약해 주세요" } }) +
      line({ type: "assistant", ...at(1000, "s-2", "s-1"), message: { role: "assistant", content: [{ type: "tool_use", id: "t1", name: "Read", input: { file_path: `${LONG}/README.md` } }] } }) +
      line({ type: "user", ...at(1500, "s-3", "s-2"), message: { role: "user", content: [{ type: "tool_result", tool_use_id: "t1", content: "# 대시보드\n\n- 빌드: npm run build\n- 테스트: npm test\n" }] } }) +
      line({ type: "assistant", ...at(3000, "s-4", "s-3"), message: { role: "assistant", content: [{ type: "text", text: "## 요약\n**빌드**는 `npm run build`, **테스트**는 `npm test` 예요." }] } }),
  );
  const old = new Date(t);
  utimesSync(file, old, old);
  const themes = path.join(paths.data, "themes");
  mkdirSync(themes, { recursive: true });
  writeFileSync(path.join(themes, "broken.json"), "{ 깨진");
  writeFileSync(path.join(themes, "old.json"), JSON.stringify({ schema: 2, id: "old-night", name: "옛 밤" }));
}

const question = (app, sid) =>
  hookEvent(app, {
    hook_event_name: "PermissionRequest", session_id: sid, cwd: `/home/dev/${sid}`, tool_name: "AskUserQuestion",
    tool_input: {
      questions: [
        { question: "어느 브라우저로 볼까요?", header: "브라우저", multiSelect: false, options: [{ label: "Chromium", description: "기본" }, { label: "Firefox", description: "" }] },
        { question: "무엇을 돌릴까요?", header: "범위", multiSelect: true, options: [{ label: "단위", description: "" }, { label: "통합", description: "" }] },
      ],
    },
  }).catch(() => {});

const app = await startApp(binary, { before: (_env, paths) => fixtures(paths) });
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--use-gl=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"] });
const shots = [];
try {
  await addSessions(app, 6);
  // One held request, so the approvals panel has a card.
  void hookEvent(app, {
    hook_event_name: "PermissionRequest", session_id: "s-0", cwd: "/home/dev/project-0",
    tool_name: "Bash", tool_input: { command: "npm test" },
    permission_suggestions: [{ type: "addRules", rules: [{ toolName: "Bash", ruleContent: "npm test:*" }], behavior: "allow", destination: "localSettings" }],
  }).catch(() => {});
  void question(app, "s-1");
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  await page.goto(app.link);
  await page.waitForSelector("body.ready");
  await page.waitForTimeout(1200);
  const shot = async (name) => {
    const file = path.join(outDir, `${name}.png`);
    await page.screenshot({ path: file });
    shots.push(file);
  };
  await shot("shell-full");
  await page.setViewportSize({ width: 500, height: 800 });
  await page.waitForTimeout(400);
  await shot("shell-500");

  const invoke = (name, args = {}) =>
    page.evaluate(async ([n, a]) => (await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(a) })).json(), [name, args]);
  const fresh = async () => {
    await page.goto(app.origin + "/");
    await page.waitForSelector("body.ready");
    await page.waitForTimeout(900);
  };
  const views = {
    hall: async () => {},
    poster: async () => {
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("rozid:poster", { detail: "qs-1" })));
      await page.waitForSelector("#poster:not([hidden]) .q-item");
    },
    convo: async () => {
      // A send that stays on its way, so the echo and the working sign show.
      await page.route("**/api/invoke/session_type", () => {});
      await page.evaluate((s) => window.dispatchEvent(new CustomEvent("rozid:convo", { detail: s })),
        { id: CONVO, agent: "claude", name: "frontend-dashboard", cwd: LONG, status: "idle", updated: Date.now(), pending: [], canType: true });
      await page.waitForSelector("#convo .msg.tool-result");
      await page.fill("#convo .convo-input", "테스트도 돌려 주세요");
      await page.press("#convo .convo-input", "Enter");
      await page.waitForTimeout(300);
    },
    newForm: async () => {
      // The compact layout has no session list.
      if (await page.isHidden("#roster button.new-quest")) return false;
      await page.click("#roster button.new-quest");
      await page.waitForSelector(`#roster .new-form select.folder option[value="${LONG}"]`, { state: "attached", timeout: 5000 }).catch(() => {});
    },
    terminal: async () => {
      await page.click("#btn-term");
      await page.waitForSelector("#term:not([hidden])");
      await page.selectOption("#term .term-kind", "shell");
      await page.fill("#term .term-cwd", app.work);
      await page.click("#term .term-open");
      await page.waitForSelector(".term-screen:not([hidden]) .xterm-rows");
      await page.waitForTimeout(600);
      await page.locator(".term-screen:not([hidden]) .xterm-helper-textarea").focus();
      await page.keyboard.type("printf '%s\\n' '한글 가나다라 테스트ab'");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(600);
    },
    settings: async () => {
      await page.click("#btn-settings");
      await page.waitForSelector("dialog#settings .theme-problems", { timeout: 5000 }).catch(() => {});
    },
    mini: async () => {
      await invoke("set_prefs", { mini: true });
      await fresh();
    },
  };
  for (const theme of ["fantasy-rozid", "joseon-court"]) {
    await invoke("set_prefs", { themeId: theme });
    for (const [w, h] of [[960, 640], [320, 220]]) {
      for (const [name, show] of Object.entries(views)) {
        await page.setViewportSize({ width: w, height: h });
        await fresh();
        if ((await show()) === false) continue;
        await shot(`${theme}-${w}x${h}-${name}`);
        await page.unroute("**/api/invoke/session_type");
        if (name === "mini") await invoke("set_prefs", { mini: false });
      }
    }
  }
  for (const f of shots) console.log(f);
} finally {
  await browser.close();
  await app.stop();
}
