// Browser tests of the vault, the ledger, the settings, the team dialog, the
// start guide and the tutorial against the real headless app: the budget
// levels, the ledger's ranges and figures from real decisions, the connection
// test's poster, the automatic poster once the tutorial is closed, the
// tutorial's stored step, a keyboard-only pass over the settings, and a
// forged peer in a room of the stand-in relay.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";
import { CHROMIUM, hookAnswer, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const relayBinary = process.env.VELMORA_RELAY_STANDIN;
// E2E_SHOTS=folder keeps a screenshot of the ledger and the team dialog.
const shot = (page, name) => (process.env.E2E_SHOTS ? page.screenshot({ path: `${process.env.E2E_SHOTS}/${name}.png` }) : null);
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--disable-webgl", "--disable-3d-apis"] });
const held = [];
const apps = [];

async function openPage(app, { init, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "settings", (t) => t.includes("Failed to load resource"));
  if (init) await page.addInitScript(init);
  let socket = null;
  await page.routeWebSocket(/\/api\/events$/, (ws) => {
    ws.connectToServer();
    socket = ws;
  });
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/(\w+)$/);
    if (m) invoked.push({ name: m[1], args: JSON.parse(r.postData() || "{}") });
  });
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 20000 });
  const invoke = (name, args = {}) =>
    page.evaluate(
      async ([n, a]) => {
        const r = await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(a) });
        return r.json();
      },
      [name, args],
    );
  return { context, page, invoked, invoke, send: (event, payload) => socket.send(JSON.stringify({ event, payload })) };
}

function request(app, sid, command) {
  const ctl = new AbortController();
  held.push(ctl);
  void hookAnswer(app, { hook_event_name: "PermissionRequest", session_id: sid, cwd: `/home/dev/${sid}`, tool_name: "Bash", tool_input: { command } }, ctl.signal).catch(() => {});
}

// The poster opens only when asked here, so the connection test shows its own.
const app = await startApp(binary, { config: { posterAuto: false } });
apps.push(app);
try {
  const { page, invoked, invoke, send } = await openPage(app);

  await check("the vault shows no bar level below 80 %, warn from 80 and over from 100, and every model", async () => {
    const base = (await invoke("get_vault")).result;
    const models = ["opus", "sonnet", "haiku", "m4", "m5", "m6"].map((model, i) => ({ model, krw: 1000 * (i + 1), usd: i }));
    for (const [pct, level] of [[79, "none"], [80, "warn"], [100, "over"]]) {
      send("rozid://vault", { ...base, budgetKrw: 100000, budgetPct: pct, monthKrw: pct * 1000, byModel: models, byAccount: [{ name: "기본", krw: 1 }] });
      await page.waitForFunction((l) => document.getElementById("vault").dataset.budget === l, level, { timeout: 5000 });
    }
    await page.click("#vault .vault-button");
    assert((await page.locator("#vault .by-model li").count()) === 6, "every model listed");
    assert((await page.locator("#vault .by-account").count()) === 0, "one account gets no account list");
    const text = await page.textContent("#vault .vault-details");
    assert(text.includes("예산 ₩100,000 중 100% 썼어요"), text);
    assert(/환율|고정 환율/.test(text) && text.includes("기록 파일"), text);
    await page.click("#vault .vault-button");
  });

  await check("the ledger's tabs ask for today, week and month; five entries, one an answered question, add up", async () => {
    for (const [i, cmd] of ["ls", "pwd", "whoami", "date"].entries()) request(app, `lg-${i}`, cmd);
    const q = new AbortController();
    held.push(q);
    void hookAnswer(app, {
      hook_event_name: "PermissionRequest", session_id: "lg-q", cwd: "/home/dev/lg-q", tool_name: "AskUserQuestion",
      tool_input: { questions: [{ question: "어느 쪽?", header: "쪽", multiSelect: false, options: [{ label: "왼쪽", description: "" }, { label: "오른쪽", description: "" }] }] },
    }, q.signal).catch(() => {});
    const state = await until(async () => {
      const s = (await invoke("get_state")).result;
      const reqs = s.adventurers.flatMap((a) => a.pending.map((p) => ({ sid: a.id, id: p.reqId })));
      const question = s.adventurers.find((a) => a.id === "lg-q")?.question;
      return reqs.length === 4 && question?.reqId ? { reqs, question } : null;
    }, 10000, "four requests and a question");
    const decisions = ["allow", "always", "deny", "allow"];
    for (const [i, r] of state.reqs.sort((a, b) => a.sid.localeCompare(b.sid)).entries()) await invoke("decide", { reqId: r.id, decision: decisions[i] });
    await invoke("answer_question", { reqId: state.question.reqId, answers: { "어느 쪽?": "왼쪽" } });
    await page.click("#btn-ledger");
    await page.waitForSelector("dialog#ledger[open] .ledger-figures", { timeout: 5000 });
    for (const range of ["week", "month", "today"]) {
      await page.click(`dialog#ledger [data-range="${range}"]`);
      await page.waitForFunction((r) => document.querySelector(`dialog#ledger [data-range="${r}"]`)?.getAttribute("aria-selected") === "true", range);
    }
    const ranges = invoked.filter((c) => c.name === "get_ledger").map((c) => c.args.range);
    assert(["today", "week", "month"].every((r) => ranges.includes(r)), ranges.join(","));
    const ledger = (await invoke("get_ledger", { range: "today" })).result;
    await page.waitForFunction((n) => document.querySelectorAll("dialog#ledger tr.entry").length === n, ledger.recent.length, { timeout: 5000 });
    const fig = async (k) => page.textContent(`dialog#ledger .ledger-fig[data-key="${k}"] dd`);
    assert(ledger.decisions === 5, `decisions ${ledger.decisions}`);
    assert((await fig("decisions")) === "5건", await fig("decisions"));
    assert((await fig("allowed")) === `${ledger.allowed + ledger.always}건 (늘 허용 ${ledger.always})`, await fig("allowed"));
    assert((await fig("denied")) === "1건", await fig("denied"));
    const results = await page.locator("dialog#ledger tr.entry .result").allTextContents();
    assert(results.length === 5 && results.filter((r) => r === "결재").length === 2 && results.includes("늘 허용") && results.includes("반려"), results.join(","));
    assert(ledger.allowed + ledger.always + ledger.denied + results.filter((r) => !["결재", "늘 허용", "반려"].includes(r)).length === 5, "the five add up");
    assert((await page.textContent("dialog#ledger .note")).includes("90일"), "the closing note");
    await shot(page, "ledger");
    await page.keyboard.press("Escape");
    assert(!(await page.locator("dialog#ledger[open]").count()), "Esc closes the ledger");
  });

  await check("연결 시험 closes the settings, sends test_request and opens the test session's poster", async () => {
    await page.click("#btn-settings");
    await page.click('dialog#settings [data-section="claude"] button:has-text("설치")');
    await until(async () => (await invoke("hook_status")).result.installed, 10000, "hooks installed");
    const test = page.locator('dialog#settings [data-section="claude"] button', { hasText: "연결 시험" });
    await test.waitFor({ timeout: 10000 });
    await test.click();
    await page.waitForSelector("dialog#settings:not([open])", { state: "attached", timeout: 5000 });
    await page.waitForSelector("#poster:not([hidden])", { timeout: 10000 });
    assert(invoked.some((c) => c.name === "test_request"), "test_request was sent");
    const s = (await invoke("get_state")).result.adventurers.find((a) => a.id === "sorvane-connection-test");
    assert(s && s.pending.length === 1, "the test session holds the request");
    await page.keyboard.press("Escape");
    await invoke("decide", { reqId: s.pending[0].reqId, decision: "deny" });
    await page.waitForSelector("#toast:not([hidden])", { timeout: 10000 });
    assert((await page.textContent("#toast")).startsWith("연결 시험"), await page.textContent("#toast"));
  });

  await check("keyboard only: Tab reaches every settings control and Esc closes every dialog", async () => {
    await page.focus("#btn-settings");
    await page.keyboard.press("Enter");
    await page.waitForSelector('dialog#settings[open] [data-section="update"] button', { timeout: 10000 });
    await page.waitForSelector('dialog#settings[open] [data-section="themes"]', { timeout: 10000 });
    await page.waitForTimeout(300);
    const controls = await page.evaluate(() => {
      const all = [...document.querySelectorAll("dialog#settings button, dialog#settings input, dialog#settings select, dialog#settings textarea")];
      all.forEach((n, i) => n.setAttribute("data-tab-probe", String(i)));
      return all.filter((n) => !n.disabled && n.offsetParent !== null).map((n) => n.getAttribute("data-tab-probe"));
    });
    const reached = new Set();
    for (let i = 0; i < controls.length * 2 + 10; i++) {
      await page.keyboard.press("Tab");
      const probe = await page.evaluate(() => document.activeElement?.getAttribute("data-tab-probe"));
      if (probe) reached.add(probe);
      if (reached.size === controls.length) break;
    }
    const missed = controls.filter((c) => !reached.has(c));
    assert(missed.length === 0, `not reached by Tab: ${missed.length} of ${controls.length}`);
    await page.keyboard.press("Escape");
    assert(!(await page.locator("dialog#settings[open]").count()), "Esc closes the settings");
    for (const [button, dialog] of [["#btn-team", "team"], ["#btn-help", "guide"], ["#btn-ledger", "ledger"]]) {
      await page.focus(button);
      await page.keyboard.press("Enter");
      await page.waitForSelector(`dialog#${dialog}[open]`, { timeout: 5000 });
      await page.keyboard.press("Escape");
      await page.waitForSelector(`dialog#${dialog}:not([open])`, { state: "attached", timeout: 5000 });
    }
  });

  await check("an own theme is deleted on the second press and leaves the grid", async () => {
    const saved = await invoke("save_theme", { raw: JSON.stringify({ schema: 1, id: "own-night", name: "내 밤" }) });
    assert(saved.ok, JSON.stringify(saved));
    await page.click("#btn-settings");
    const card = 'dialog#settings .theme-card[data-theme-id="own-night"]';
    await page.waitForSelector(card, { timeout: 10000 });
    const del = page.locator("dialog#settings .theme-cell", { has: page.locator('.theme-card[data-theme-id="own-night"]') }).locator("button.danger");
    await del.click();
    await page.waitForTimeout(300);
    assert(await page.$(card), "one press deleted the theme");
    await del.click();
    await page.waitForSelector(card, { state: "detached", timeout: 5000 });
    assert(!(await invoke("list_themes")).result.some((t) => t.includes("own-night")), "the theme file is still listed");
    await page.keyboard.press("Escape");
  });

  await check("the settings write what they show: quiet hours, budget, view", async () => {
    await page.click("#btn-settings");
    await page.selectOption('dialog#settings select[name="quietHours"]', "1320-480");
    await page.fill('dialog#settings input[name="budgetKrw"]', "123456");
    await page.dispatchEvent('dialog#settings input[name="budgetKrw"]', "change");
    await page.click('dialog#settings button:has-text("눈 편하게 한 번에")');
    const p = await until(async () => {
      const r = (await invoke("get_prefs")).result;
      return r.look === "soft" && r.budgetKrw === 120000 ? r : null;
    }, 5000, "prefs saved");
    assert(JSON.stringify(p.quietHours) === "[1320,480]" && p.uiScale === 1.15 && p.motion === "calm", JSON.stringify(p));
    // The page applies the look once its own call has answered.
    await page.waitForFunction(() => document.body.classList.contains("soft"), null, { timeout: 5000 });
    await page.click('dialog#settings button:has-text("처음대로")');
    await until(async () => (await invoke("get_prefs")).result.look === "game", 5000, "reset");
    await page.keyboard.press("Escape");
  });
} finally {
  // Later checks use apps of their own.
}

await check("the tutorial resumes from its stored step, and closing it sets guideSeen; then a new request opens the poster by itself", async () => {
  const fresh = await startApp(binary, { config: { guideSeen: false, posterAuto: true } });
  apps.push(fresh);
  const { page, invoke } = await openPage(fresh, {
    init: () => localStorage.setItem("velmora.tutorial", JSON.stringify({ agents: ["claude"], surfaces: ["chat"], step: "surfaces" })),
  });
  await page.waitForSelector("#tutorial:not([hidden])", { timeout: 5000 });
  assert((await page.getAttribute("#tutorial", "data-step")) === "surfaces", await page.getAttribute("#tutorial", "data-step"));
  request(fresh, "tut-1", "ls");
  await page.waitForSelector("#approvals li.request[data-req]", { timeout: 10000 });
  await page.waitForTimeout(1500);
  assert(await page.locator("#poster[hidden]").count(), "no poster while the tutorial runs");
  await page.click("#tutorial button:has-text('다음')");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("velmora.tutorial")).step);
  assert(stored !== "surfaces", `step stored: ${stored}`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#tutorial[hidden]", { state: "attached", timeout: 5000 });
  await until(async () => (await invoke("get_prefs")).result.guideSeen === true, 5000, "guideSeen saved");
  request(fresh, "tut-2", "pwd");
  await page.waitForSelector("#poster:not([hidden])", { timeout: 10000 });
});

await check("the approver and talker switches change get_team; A's request is answered from B's panel; a forged peer shows its warning and every member its key's fingerprint", async () => {
  assert(relayBinary, "VELMORA_RELAY_STANDIN is not set");
  const relay = spawn(relayBinary, [], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  relay.stdout.on("data", (d) => (out += d));
  try {
    const url = (await until(async () => out.match(/^relay (\S+)$/m)?.[1], 10000, "the relay's address"));
    const say = async (line) => {
      const before = (out.match(/^(ok|error.*)$/gm) ?? []).length;
      relay.stdin.write(`${line}\n`);
      await until(async () => (out.match(/^(ok|error.*)$/gm) ?? []).length > before, 5000, line);
    };
    const a = await startApp(binary, { config: { guideSeen: true } });
    const b = await startApp(binary, { config: { guideSeen: true } });
    apps.push(a, b);
    const pa = await openPage(a);
    const pb = await openPage(b);
    // The create's answer is held back until the first round's view has
    // reached the page: the older answer must not hide the members it shows.
    await pa.page.route("**/api/invoke/team_create", async (route) => {
      const res = await route.fetch();
      await pa.page.waitForSelector("dialog#team .members li.member.me", { timeout: 10000 }).catch(() => {});
      await route.fulfill({ response: res });
    });
    await pa.page.click("#btn-team");
    await pa.page.fill('dialog#team input[name="relay"]', url);
    await pa.page.fill('dialog#team input[name="displayName"]', "가 PC");
    const created = pa.page.waitForResponse("**/api/invoke/team_create", { timeout: 15000 });
    await pa.page.click('dialog#team button:has-text("새 방 만들기")');
    await created;
    await pa.page.waitForTimeout(300);
    assert(await pa.page.$("dialog#team .members li.member.me"), "the create's late answer hid the member list");
    const code = (await pa.invoke("team_code")).result;
    const joined = await pb.invoke("team_join", { code, relay: url, displayName: "나 PC" });
    assert(joined.ok, JSON.stringify(joined));
    const wake = () => Promise.all([pa.invoke("team_set", {}), pb.invoke("team_set", {})]);
    const view = await until(async () => {
      await wake();
      const v = (await pa.invoke("get_team")).result;
      return v.members.length === 2 && v.members.every((m) => m.trust === "ok" && m.online) ? v : null;
    }, 30000, "both members ok");
    const peer = view.members.find((m) => !m.me);
    const me = view.members.find((m) => m.me);
    await pa.page.waitForSelector(`dialog#team .member[data-member="${peer.member}"] input[name="approver"]`, { timeout: 10000 });
    await pa.page.check(`dialog#team .member[data-member="${peer.member}"] input[name="approver"]`);
    await until(async () => (await pa.invoke("get_team")).result.approvers.includes(peer.pk), 5000, "approver saved");
    await pa.page.check(`dialog#team .member[data-member="${peer.member}"] input[name="talker"]`);
    await until(async () => (await pa.invoke("get_team")).result.talkers.includes(peer.pk), 5000, "talker saved");
    await pa.page.uncheck(`dialog#team .member[data-member="${peer.member}"] input[name="talker"]`);
    await until(async () => !(await pa.invoke("get_team")).result.talkers.includes(peer.pk), 5000, "talker withdrawn");

    // With B as its approver, A's held request is offered to B, and B's panel
    // answers it: A's agent gets the allow.
    const ctl = new AbortController();
    held.push(ctl);
    // Caught at once: when a step below fails, the abort at the end must not
    // end this runner before it stops the apps.
    const answered = hookAnswer(a, { hook_event_name: "PermissionRequest", session_id: "remote-1", cwd: "/home/dev/remote", tool_name: "Bash", tool_input: { command: "ls -la" } }, ctl.signal)
      .catch((e) => ({ status: 0, body: String(e) }));
    const allow = "#approvals li.request.remote button.allow";
    await until(async () => {
      await wake();
      return pb.page.$(allow);
    }, 30000, "A's request in B's panel");
    // By its selector: a team view that arrives meanwhile redraws the panel,
    // and a handle taken before would point at the button it replaced.
    await pb.page.click(allow);
    const reply = await until(async () => {
      await wake();
      return Promise.race([answered, new Promise((r) => setTimeout(() => r(null), 200))]);
    }, 30000, "A's agent answered");
    assert(reply.body.includes('"behavior":"allow"'), reply.body);

    // B watches A's session from its team dialog; the watch outlives the
    // dialog's redraws and ends with the dialog.
    await pb.page.click("#btn-team");
    const watch = `dialog#team .member[data-member="${me.member}"] .member-sessions button.watch`;
    await until(async () => {
      await wake();
      return pb.page.$(watch);
    }, 30000, "A's session in B's team dialog");
    await pb.page.click(watch);
    await pb.page.waitForSelector(`dialog#team .member[data-member="${me.member}"] .feed`, { timeout: 5000 });
    await until(async () => pb.invoked.some((c) => c.name === "team_watch" && c.args.on === true && c.args.member === me.member), 5000, "team_watch on");
    for (let i = 0; i < 3; i++) await wake();
    await pb.page.waitForTimeout(500);
    await shot(pb.page, "team-feed");
    assert(await pb.page.$(`dialog#team .member[data-member="${me.member}"] .feed`), "the feed box left with a redraw");
    await pb.page.keyboard.press("Escape");
    await until(async () => pb.invoked.some((c) => c.name === "team_watch" && c.args.on === false && c.args.member === me.member), 5000, "team_watch off");

    await say(`swap ${me.member} ${peer.member}`);
    await until(async () => {
      await wake();
      return (await pa.invoke("get_team")).result.members.find((m) => m.member === peer.member)?.trust === "forged";
    }, 30000, "the peer read as forged");
    const forged = pa.page.locator(`dialog#team .member[data-member="${peer.member}"]`);
    await forged.locator(".trust").waitFor({ timeout: 10000 });
    assert((await forged.locator(".trust").textContent()) === "위조 의심 — 서명이 맞지 않아요", await forged.locator(".trust").textContent());
    const prints = await pa.page.locator("dialog#team .member .fingerprint").allTextContents();
    assert(prints.length === 2 && prints.every((p) => /^열쇠 [0-9a-f]{6}-[0-9a-f]{6}$/.test(p)), prints.join(" | "));
    await shot(pa.page, "team-forged");
    const chip = await pa.page.textContent("#team-chip");
    assert(chip.startsWith("👥"), chip);
  } finally {
    relay.stdin.end();
    relay.kill();
  }
});

for (const c of held) c.abort();
await browser.close();
for (const a of apps) await a.stop();
if (problems.length) {
  console.log(problems.join("\n"));
  await check("no console error or policy violation", () => {
    throw new Error(problems.join("; "));
  });
}
finish();
