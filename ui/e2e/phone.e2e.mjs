// Browser test of the settings' phone section against the real headless app:
// pairing shows the app's QR code and the same link twice, the options and
// the unpairing go through the commands, and a relay that cannot be reached
// shows as the section's error. The phone's side runs in PhoneGateEndToEnd.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM, requireTools, startApp } from "./app.mjs";
import { assert, check, finish, problems, until, watch } from "./checks.mjs";

const binary = process.env.VELMORA_BINARY;
requireTools(binary);
const shots = process.env.VELMORA_SCREENSHOTS;

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
// A relay nobody serves: the loop's reads fail, which the section shows.
const app = await startApp(binary, { before: (env) => (env.VELMORA_RELAY_URL = "http://127.0.0.1:9") });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "ko-KR" });
  const page = await context.newPage();
  watch(page, "phone", (t) => t.includes("Failed to load resource"));
  await page.goto(app.link);
  await page.waitForSelector("body.ready", { timeout: 20000 });
  const invoke = (name, args = {}) =>
    page.evaluate(
      async ([n, a]) => (await (await fetch(`/api/invoke/${n}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(a) })).json()),
      [name, args],
    );

  await check("an unpaired PC offers to pair, and pairing shows the QR code", async () => {
    await page.click("#btn-settings");
    await page.waitForSelector("#settings .phone-pair", { timeout: 10000 });
    await page.click("#settings .phone-pair");
    await page.waitForSelector("#settings .phone-qr", { timeout: 10000 });
    const src = await page.getAttribute("#settings .phone-qr", "src");
    assert(src.startsWith("data:image/svg+xml"), src.slice(0, 40));
    const size = await page.evaluate(() => {
      const img = document.querySelector("#settings .phone-qr");
      return img.complete ? img.naturalWidth : 0;
    });
    assert(size >= 260, `QR drawn ${size} px wide`);
    const again = await invoke("phone_pair");
    assert(decodeURIComponent(src).includes(again.result.qr.slice(60, 200)), "the QR code is the stored pairing's");
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, "phone-pair.png") });
    }
  });

  await check("the paired section shows the options and the relay's error", async () => {
    await page.click("#settings form button");
    await page.click("#btn-settings");
    await page.waitForSelector("#settings .phone-row select", { timeout: 10000 });
    await until(async () => (await page.$("#settings .phone-section .error")) !== null, 20000, "the loop's error");
    const err = await page.textContent("#settings .phone-section .error");
    assert(err.includes("연결하지 못했어요"), err);
    await page.selectOption("#settings .phone-row select", "always");
    await until(async () => (await invoke("phone_status")).result.push === "always", 5000, "push always");
    await page.uncheck("#settings .phone-row input[type=checkbox]");
    await until(async () => (await invoke("phone_status")).result.approve === false, 5000, "approve off");
    if (shots) await page.screenshot({ path: path.join(shots, "phone-paired.png") });
  });

  await check("a test push without subscriptions says so; unpairing offers pairing again", async () => {
    await page.click("#settings .phone-actions button:first-child");
    await until(async () => ((await page.textContent("#toast")) ?? "").includes("알림 켜기"), 5000, "the toast");
    await page.click("#settings .phone-actions button.danger");
    await page.waitForSelector("#settings .phone-pair", { timeout: 5000 });
    assert((await invoke("phone_status")).result.paired === false, "still paired");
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
