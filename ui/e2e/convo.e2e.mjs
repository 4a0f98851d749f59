// Browser tests of the roster and the conversation window against the real
// headless app: past conversations from real transcript files grouped by day,
// polling with the known size, pasted images, input methods, and message
// rendering with math, lazy diagrams and a corpus of markup that must not run.
import { appendFileSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, hookEvent, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);

const DAY = 86_400_000;
const line = (o) => JSON.stringify(o) + "\n";
const userLine = (sid, cwd, ts, text) => line({ type: "user", sessionId: sid, cwd, timestamp: new Date(ts).toISOString(), message: { role: "user", content: text } });
const assistantLine = (sid, cwd, ts, text) =>
  line({ type: "assistant", sessionId: sid, cwd, timestamp: new Date(ts).toISOString(), message: { role: "assistant", content: [{ type: "text", text }] } });

// Past conversations: 20 Codex rollouts, the newest 40 minutes old (a
// fresher one is a live session to the session watcher), six hours apart,
// each in the date folder of its local day.
function writePast(codexHome) {
  const now = Date.now();
  const pad = (n) => String(n).padStart(2, "0");
  for (let i = 0; i < 20; i++) {
    const id = `0199${pad(i)}00-past-7000-8000-000000000000`;
    const ts = now - 40 * 60_000 - i * 6 * 3_600_000;
    const d = new Date(ts);
    const dir = path.join(codexHome, "sessions", String(d.getFullYear()), pad(d.getMonth() + 1), pad(d.getDate()));
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `rollout-${d.toISOString().slice(0, 19).replace(/:/g, "-")}-${id}.jsonl`);
    writeFileSync(
      file,
      line({ timestamp: new Date(ts - 60_000).toISOString(), type: "session_meta", payload: { id, cwd: `/home/dev/past-${i}`, originator: "codex_cli_rs", source: "cli" } }) +
        line({ timestamp: new Date(ts - 50_000).toISOString(), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: `지난 일 ${i}` }] } }),
    );
    utimesSync(file, d, d);
  }
}

const XSS = [
  "<script>window.__xss = 'script'</script>",
  '<img src=x onerror="window.__xss = \'img\'">',
  '<svg onload="window.__xss = \'svg\'"><circle r="4"/></svg>',
  '<iframe src="javascript:window.__xss = \'iframe\'"></iframe>',
  "[눌러 보기](javascript:window.__xss='link')",
  '<a href="javascript:window.__xss=\'a\'">a 태그</a>',
  '<div style="background:url(javascript:alert(1))" onclick="window.__xss=\'div\'">스타일</div>',
  '<form action="javascript:window.__xss=1"><button>보내기</button></form>',
  "```mermaid\nflowchart LR\n  A[\"<img src=x onerror=window.__xss='label'>\"] --> B\n  click A call evil()\n  click B href \"javascript:window.__xss='click'\"\n```",
  "$\\href{javascript:window.__xss='katex'}{x}$",
].join("\n\n");

const RICH = [
  "**굵게** 와 _기울임_, 목록:\n\n- 하나\n- 둘",
  "인라인 $x^2$ 과 디스플레이\n\n$$\\int_0^1 x\\,dx$$",
  "가격은 $5 and $10 이에요",
  "코드 `$y$` 는 그대로",
  "```mermaid\nflowchart LR\n  A[시작] --> B[끝]\n```",
  "```mermaid\nthis is not a diagram ((\n```",
].join("\n\n");

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const app = await startApp(binary, { before: (env) => writePast(env.CODEX_HOME) });
try {
  const convoSid = "11111111-conv-4000-8000-000000000000";
  const convoCwd = "/home/dev/convo";
  const convoFile = path.join(app.claude, "projects", convoCwd.replace(/\//g, "-"), `${convoSid}.jsonl`);
  mkdirSync(path.dirname(convoFile), { recursive: true });
  const t0 = Date.now();
  writeFileSync(convoFile, userLine(convoSid, convoCwd, t0 - 5000, "안녕") + assistantLine(convoSid, convoCwd, t0 - 4000, "첫 답이에요"));
  await hookEvent(app, { hook_event_name: "SessionStart", session_id: convoSid, cwd: convoCwd, transcript_path: convoFile });
  await hookEvent(app, { hook_event_name: "UserPromptSubmit", session_id: convoSid, cwd: convoCwd, prompt: "안녕" });

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ko-KR" });
  const page = await context.newPage();
  // Chromium reports every inline handler attribute it parses, also in the
  // sanitiser's detached documents; the corpus below is full of them. Those
  // reports are no sign of a handler running: the canary and the rendered
  // nodes are checked instead.
  const ignore = (text) =>
    text.includes("Failed to load resource") ||
    text.startsWith("Executing inline event handler violates") ||
    text.startsWith("securitypolicyviolation script-src-attr inline");
  watch(page, "convo", ignore);
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
    if (m) invoked.push({ name: m[1], body: r.postData() ? JSON.parse(r.postData()) : null, at: Date.now() });
  });
  const loaded = [];
  page.on("response", (r) => loaded.push(new URL(r.url()).pathname));
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 15000 });

  await check("the roster groups past conversations by day: 15 shown plus 더 보기", async () => {
    await page.waitForSelector("#roster .past h3", { timeout: 15000 });
    assert((await page.textContent("#roster .past h3")) === "지난 대화 20", await page.textContent("#roster .past h3"));
    const shown = await page.$$eval("#roster .past-entry", (els) => els.length);
    assert(shown === 15, `${shown} shown`);
    assert((await page.textContent("#roster .past .more")) === "더 보기 (5)", "more button");
    const days = await page.$$eval("#roster .past .day", (els) => els.map((e) => e.textContent));
    const order = ["오늘", "어제", "이번 주", "그 전"];
    const newestToday = new Date(Date.now() - 40 * 60_000).toDateString() === new Date().toDateString();
    assert(days[0] === (newestToday ? "오늘" : "어제") && days.includes("어제"), days.join(","));
    assert(days.every((d, i) => i === 0 || order.indexOf(d) > order.indexOf(days[i - 1])), days.join(","));
    assert(await page.$("#roster .past-search"), "no search from six entries on");
    await page.click("#roster .past .more");
    assert((await page.$$eval("#roster .past-entry", (els) => els.length)) === 20, "more did not show all");
    await page.fill("#roster .past-search", "past-7");
    const hits = await page.$$eval("#roster .past-entry .where", (els) => els.map((e) => e.textContent));
    assert(hits.length === 1 && hits[0] === "past-7", hits.join(","));
    await page.fill("#roster .past-search", "");
    // The live session is not among them.
    const ids = await page.$$eval("#roster .past-entry", (els) => els.map((e) => e.dataset.id));
    assert(!ids.includes(convoSid), "a live session listed as past");
  });

  await check("the resume command of a past entry is copied with its id", async () => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    await page.click("#roster .past-entry >> nth=0");
    await page.click("#roster .past-entry.open button:has-text('명령 복사')");
    const text = await until(() => page.evaluate(() => navigator.clipboard.readText()).catch(() => ""), 3000, "clipboard");
    assert(text === "codex resume 01990000-past-7000-8000-000000000000", text);
  });

  await check("the conversation window polls get_transcript with knownSize and skips repainting on unchanged", async () => {
    assert(!loaded.some((p) => p.includes("mermaid")), "diagram renderer loaded before any diagram");
    await page.click(`#roster li.session[data-sid="${convoSid}"]`);
    await page.click(`#roster li.session.open button:has-text('대화 보기')`);
    await page.waitForSelector("#convo[open] .msg.assistant .md", { timeout: 10000 });
    assert((await page.textContent("#convo .msg.assistant .md")).trim() === "첫 답이에요", "first message");
    await page.waitForTimeout(5600);
    const polls = invoked.filter((c) => c.name === "get_transcript" && c.body.sessionId === convoSid);
    assert(polls.length >= 3, `${polls.length} polls`);
    assert(polls[0].body.knownSize === null, "first poll sent a size");
    assert(polls.slice(1).every((p) => typeof p.body.knownSize === "number" && p.body.knownSize > 0), JSON.stringify(polls.map((p) => p.body)));
    const gaps = polls.slice(1).map((p, i) => p.at - polls[i].at);
    assert(gaps.every((g) => g > 2000 && g < 3500), `poll gaps ${gaps.join(",")}`);
    assert((await page.getAttribute("#convo .convo-body", "data-paints")) === "1", "repainted an unchanged transcript");
    appendFileSync(convoFile, assistantLine(convoSid, convoCwd, Date.now(), RICH));
    await page.waitForFunction(() => document.querySelector("#convo .convo-body")?.dataset.paints === "2", null, { timeout: 6000 });
  });

  await check("messages render markdown, inline and display math, plain prices, code dollars and lazy diagrams", async () => {
    await page.waitForSelector("#convo .md strong", { timeout: 5000 });
    assert((await page.$$eval("#convo .msg.assistant .md li", (els) => els.length)) === 2, "list");
    assert(await page.$("#convo .md .math-inline .katex"), "no inline math");
    assert(await page.$("#convo .md .math-display .katex-display"), "no display math");
    const paras = await page.$$eval("#convo .md p", (els) => els.map((e) => e.textContent));
    assert(paras.includes("가격은 $5 and $10 이에요"), paras.join(" | "));
    const code = await page.$$eval("#convo .md code", (els) => els.map((e) => e.textContent));
    assert(code.includes("$y$"), code.join(","));
    await page.waitForSelector("#convo .cv-mermaid svg", { timeout: 20000 });
    assert(loaded.some((p) => /\/assets\/mermaid\.core-[\w-]+\.js$/.test(p)), "diagram core never loaded");
    await page.waitForSelector("#convo pre.cv-mermaid-bad", { timeout: 20000 });
    assert((await page.textContent("#convo pre.cv-mermaid-bad")).includes("this is not a diagram"), "failed block lost its source");
  });

  await check("a corpus of script, handlers, svg, iframe, javascript: links and diagram tricks leaves the canary untouched", async () => {
    appendFileSync(convoFile, assistantLine(convoSid, convoCwd, Date.now(), XSS));
    await page.waitForFunction(() => document.querySelector("#convo .convo-body")?.dataset.paints === "3", null, { timeout: 6000 });
    await page.waitForTimeout(3000);
    const last = "#convo .msg.assistant:last-child";
    const found = await page.$eval(last, (n) => ({
      script: n.querySelectorAll("script").length,
      img: n.querySelectorAll("img").length,
      iframe: n.querySelectorAll("iframe").length,
      form: n.querySelectorAll("form, button").length,
      style: Array.from(n.querySelectorAll(".md [style]")).filter((e) => !e.closest(".katex, .cv-mermaid")).length,
      handlers: Array.from(n.querySelectorAll("*")).filter((e) => Array.from(e.attributes).some((a) => a.name.startsWith("on"))).length,
      jsLinks: Array.from(n.querySelectorAll("[href], [xlink\\:href]")).filter((e) => /javascript:/i.test(e.getAttribute("href") ?? e.getAttribute("xlink:href") ?? "")).length,
      svgOutsideDiagrams: Array.from(n.querySelectorAll("svg")).filter((s) => !s.closest(".cv-mermaid") && !s.closest(".katex")).length,
    }));
    assert(Object.values(found).every((v) => v === 0), JSON.stringify(found));
    // Clicking every link neither runs nor opens a javascript: address.
    const links = await page.$$(`${last} a`);
    for (const a of links) await a.click({ force: true }).catch(() => {});
    await page.waitForTimeout(300);
    const opened = invoked.filter((c) => c.name === "open_url").map((c) => c.body.url);
    assert(opened.every((u) => !/^javascript:/i.test(u)), opened.join(","));
    assert((await page.evaluate(() => window.__xss)) === undefined, `canary: ${await page.evaluate(() => window.__xss)}`);
  });

  await check("a Read's file text is drawn as the tool's result with its lines, not as the user's words", async () => {
    const users = await page.$$eval("#convo .msg.user", (els) => els.length);
    const file = "첫 줄\n둘째 줄\n    들여 쓴 셋째 줄";
    const now = Date.now();
    // Linked by uuid, as Claude Code writes them, so the graph reads them too.
    const at = (ms, uuid, parentUuid) => ({ sessionId: convoSid, cwd: convoCwd, timestamp: new Date(now + ms).toISOString(), uuid, parentUuid });
    appendFileSync(
      convoFile,
      line({ type: "assistant", ...at(0, "g-1", null),
        message: { role: "assistant", content: [{ type: "tool_use", id: "toolu_read1", name: "Read", input: { file_path: "/home/dev/convo/notes.txt" } }] } }) +
        line({ type: "user", ...at(10, "g-2", "g-1"), message: { role: "user", content: [{ type: "tool_result", tool_use_id: "toolu_read1", content: file }] } }) +
        line({ type: "assistant", ...at(20, "g-3", "g-2"),
          message: { role: "assistant", content: [{ type: "text", text: "## 읽은 것\n**세 줄** 이 `notes.txt` 에 있어요" }] } }),
    );
    const result = await page.waitForSelector("#convo .msg.tool-result pre.tool-text", { timeout: 6000 });
    assert((await result.textContent()) === file, JSON.stringify(await result.textContent()));
    const shown = await result.evaluate((n) => n.innerText.split("\n").length);
    assert(shown === 3, `${shown} lines drawn`);
    assert((await page.$$eval("#convo .msg.user", (els) => els.length)) === users, "the tool's output was drawn as the user's words");
    assert(!(await page.$("#convo .msg.user .tool-text")), "a tool text inside a user bubble");
  });

  await check("the graph's node texts are plain words, without the Markdown marks", async () => {
    await page.click("#convo .tabs button:has-text('흐름 그래프')");
    await page.waitForSelector("#convo .graph-rows li.node", { timeout: 10000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${await page.textContent("#convo .convo-body")}`);
    });
    const texts = await page.$$eval("#convo .graph-rows li.node .text", (els) => els.map((e) => e.textContent));
    assert(texts.includes("읽은 것 세 줄 이 notes.txt 에 있어요"), texts.join(" | "));
    assert(texts.every((t) => !/\*\*|`|^#+ /.test(t)), texts.join(" | "));
    await page.click("#convo .tabs button:has-text('말풍선')");
    await page.waitForSelector("#convo .msg.tool-result", { timeout: 6000 });
  });

  await check("the window says it is loading until the first record is drawn", async () => {
    await page.keyboard.press("Escape");
    await page.waitForSelector("#convo", { state: "hidden" });
    // A fresh page, whose message renderer is slow to arrive: the record is
    // there at once, the renderer is not.
    const fresh = await context.newPage();
    watch(fresh, "convo-fresh", ignore);
    // The renderer is held back until the loading line has been looked at,
    // so a slow machine cannot let it through first.
    let release;
    const held = new Promise((r) => { release = r; });
    let asked = false;
    await fresh.route(/\/assets\/message-[\w-]+\.js$/, async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    const opened = Date.now();
    fresh.on("request", (r) => {
      const m = r.url().match(/\/api\/invoke\/([a-z_]+)$/);
      if (m) invoked.push({ name: m[1], body: r.postData() ? JSON.parse(r.postData()) : null, at: Date.now() });
    });
    await fresh.goto(app.origin + "/");
    await fresh.waitForSelector("body.ready", { timeout: 15000 });
    await fresh.evaluate((s) => window.dispatchEvent(new CustomEvent("rozid:convo", { detail: s })),
      { id: convoSid, agent: "claude", name: "convo", cwd: convoCwd, status: "questing", updated: Date.now(), pending: [] });
    await fresh.waitForSelector("#convo[open]", { timeout: 5000 });
    await until(() => invoked.some((c) => c.name === "get_transcript" && c.body.sessionId === convoSid && c.at >= opened), 5000, "the first read");
    await until(() => asked, 5000, "the renderer asked for");
    await fresh.waitForTimeout(700);
    // What the body shows besides the working sign under the record.
    const early = await fresh.$eval("#convo .convo-body", (b) => [...b.childNodes].filter((n) => !n.classList?.contains("live")).map((n) => n.textContent).join("").trim());
    release();
    assert(early === "불러오는 중…", `while the renderer loads: ${JSON.stringify(early)}`);
    await fresh.waitForSelector("#convo .msg.assistant .md", { timeout: 10000 });
    assert(!(await fresh.$("#convo .record p.muted:has-text('불러오는 중')")), "the loading line stayed");
    await fresh.close();
  });

  await check("Enter sends nothing while an input method composes; a pasted 2000x1000 image is sent as 1568x784 PNG", async () => {
    await page.keyboard.press("Escape");
    await page.waitForSelector("#convo", { state: "hidden" }).catch(() => {});
    await page.evaluate(() => {
      window.dispatchEvent(new CustomEvent("rozid:convo", {
        detail: { id: "chat-sess", agent: "claude", name: "대화창 세션", cwd: "/home/dev/chat", status: "idle", updated: Date.now(), pending: [], chat: 7 },
      }));
    });
    await page.waitForSelector("#convo[open] .convo-input", { timeout: 5000 });
    const before = invoked.filter((c) => c.name === "chat_send").length;
    await page.focus("#convo .convo-input");
    await page.evaluate(() => {
      const input = document.querySelector("#convo .convo-input");
      input.value = "한글";
      input.dispatchEvent(new CompositionEvent("compositionstart", { data: "" }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, keyCode: 229, bubbles: true, cancelable: true }));
    });
    await page.waitForTimeout(300);
    assert(invoked.filter((c) => c.name === "chat_send").length === before, "sent while composing");
    await page.evaluate(() => document.querySelector("#convo .convo-input").dispatchEvent(new CompositionEvent("compositionend", { data: "한글" })));
    await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 2000;
      c.height = 1000;
      const g = c.getContext("2d");
      g.fillStyle = "#c33";
      g.fillRect(0, 0, 2000, 1000);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "wide.png", { type: "image/png" }));
      document.querySelector("#convo .convo-input").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    const chip = await page.waitForSelector("#convo .attachments .chip.image", { timeout: 5000 });
    assert((await chip.getAttribute("data-w")) === "1568" && (await chip.getAttribute("data-h")) === "784", await chip.textContent());
    await page.focus("#convo .convo-input");
    await page.keyboard.press("Enter");
    const sent = await until(() => invoked.filter((c) => c.name === "chat_send")[before], 5000, "chat_send");
    assert(sent.body.sessionId === "chat-sess" && sent.body.text === "한글", JSON.stringify({ ...sent.body, images: undefined }));
    const img = sent.body.images[0];
    assert(img.mediaType === "image/png", img.mediaType);
    const png = Buffer.from(img.data, "base64");
    assert(png.readUInt32BE(16) === 1568 && png.readUInt32BE(20) === 784, `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`);
  });

  await check("📎 asks pick_files; without a native chooser the browser's picker attaches through attach_save", async () => {
    await page.waitForSelector("#convo[open] .input-row .attach", { timeout: 5000 });
    const picks = invoked.filter((c) => c.name === "pick_files").length;
    const chooser = page.waitForEvent("filechooser", { timeout: 10000 });
    await page.click("#convo .input-row .attach");
    const fc = await chooser;
    assert(fc.isMultiple(), "the picker takes one file only");
    await fc.setFiles([{ name: "노트 1.txt", mimeType: "text/plain", buffer: Buffer.from("첨부 내용") }]);
    const chip = await page.waitForSelector("#convo .attachments .chip.file", { timeout: 5000 });
    assert((await chip.textContent()).startsWith("노트 1.txt"), await chip.textContent());
    assert(invoked.filter((c) => c.name === "pick_files").length === picks + 1, "pick_files not asked once");
    const saved = invoked.filter((c) => c.name === "attach_save").at(-1);
    assert(saved && saved.body.name === "노트 1.txt" && saved.body.session === "chat-sess", JSON.stringify({ ...saved?.body, data: undefined }));
    await page.click("#convo .attachments .chip.file .drop");
  });

  await check("a third image for another PC is refused; a switch mid-paste or mid-close keeps each to its own", async () => {
    // In one task: an image pasted into the chat, whose scaling outlasts the
    // visit, and the dialog shut and opened on another PC's session before its
    // close event has fired.
    await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 2000;
      c.height = 1000;
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "stray.png", { type: "image/png" }));
      document.querySelector("#convo .convo-input").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      document.querySelector("#convo").close();
      window.dispatchEvent(new CustomEvent("rozid:convo", {
        detail: { id: "remote-sess", agent: "claude", name: "다른 PC 세션", cwd: "/w", status: "idle", updated: Date.now(), pending: [], remote: "m1", machine: "노트북" },
      }));
    });
    await page.waitForSelector("#convo[open] .convo-input", { timeout: 5000 });
    for (let i = 0; i < 3; i++) {
      await page.evaluate(async () => {
        const c = document.createElement("canvas");
        c.width = 3000;
        c.height = 2000;
        c.getContext("2d").fillRect(0, 0, 10, 10);
        const blob = await new Promise((r) => c.toBlob(r, "image/png"));
        const dt = new DataTransfer();
        dt.items.add(new File([blob], "shot.png", { type: "image/png" }));
        document.querySelector("#convo .convo-input").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      });
      // Scaling a large image takes a while on a busy machine: wait for each
      // to land (and, for the third, for the refusal) before the next paste.
      const refusal = "다른 PC 로는 이미지를 2장까지 보낼 수 있어요";
      if (i < 2) await until(() => page.$$eval("#convo .attachments .chip.image", (els, n) => els.length === n, i + 1), 20000, `image ${i + 1}`);
      else await until(async () => (await page.textContent("#toast")) === refusal, 20000, "the refusal toast");
    }
    const chips = await page.$$eval("#convo .attachments .chip.image", (els) => els.map((e) => `${e.dataset.w}x${e.dataset.h} ${e.dataset.type}`));
    assert(chips.length === 2 && chips.every((c) => c === "1280x853 image/jpeg"), chips.join(","));
    assert((await page.textContent("#convo[open] .convo-title")) === "다른 PC 세션", "the other PC's conversation is not the one open");
    await page.keyboard.press("Escape");
  });

  await check("no securitypolicyviolation and no console error", async () => {
    assert(problems.length === 0, problems.join("\n"));
  });
  await context.close();
} finally {
  await browser.close();
  await app.stop();
}
finish();
