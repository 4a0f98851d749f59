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

  const section = '#settings [data-section="phone"]';
  await check("an unpaired PC offers to pair, and pairing shows the QR code in its dialog", async () => {
    await page.click("#btn-settings");
    await page.waitForSelector(`${section} .phone-pair`, { timeout: 10000 });
    await page.click(`${section} .phone-pair`);
    await page.waitForSelector("dialog#phone-pair[open] .qr svg", { timeout: 10000 });
    const box = await page.locator("dialog#phone-pair .qr svg").boundingBox();
    assert(box && box.width >= 260, `QR drawn ${box?.width} px wide`);
    const drawn = await page.evaluate(() => document.querySelector("dialog#phone-pair .qr svg path")?.getAttribute("d") ?? "");
    const again = await invoke("phone_pair");
    assert(drawn.length > 100 && again.result.qr.includes(drawn.slice(0, 120)), "the QR code is the stored pairing's");
    assert((await page.locator("dialog#phone-pair button", { hasText: "링크 복사" }).count()) === 1, "the link can be copied");
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, "phone-pair.png") });
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector("dialog#phone-pair:not([open])", { state: "attached", timeout: 5000 });
  });

  await check("the paired section shows the options and the relay's error", async () => {
    await page.keyboard.press("Escape");
    await page.click("#btn-settings");
    await page.waitForSelector(`${section} select[name="phonePush"]`, { timeout: 10000 });
    await until(async () => {
      if (await page.$(`${section} .error`)) return true;
      // The section shows the view as it stood when the dialog opened; reopen it.
      await page.keyboard.press("Escape");
      await page.click("#btn-settings");
      await page.waitForSelector(`${section} select[name="phonePush"]`, { timeout: 10000 });
      return (await page.$(`${section} .error`)) !== null;
    }, 30000, "the loop's error");
    const err = await page.textContent(`${section} .error`);
    assert(err.includes("연결하지 못했어요"), err);
    await page.selectOption(`${section} select[name="phonePush"]`, "always");
    await until(async () => (await invoke("phone_status")).result.push === "always", 5000, "push always");
    await page.uncheck(`${section} input[name="phoneApprove"]`);
    await until(async () => (await invoke("phone_status")).result.approve === false, 5000, "approve off");
    if (shots) await page.screenshot({ path: path.join(shots, "phone-paired.png") });
  });

  await check("a test push without subscriptions says so; unpairing takes a second press and offers pairing again", async () => {
    await page.click(`${section} button:has-text("시험 알림")`);
    await until(async () => ((await page.textContent("#toast")) ?? "").includes("알림 켜기"), 5000, "the toast");
    const unpair = page.locator(`${section} button.danger`);
    await unpair.click();
    await page.waitForTimeout(300);
    assert((await invoke("phone_status")).result.paired === true, "one press unpaired");
    await unpair.click();
    await page.waitForSelector(`${section} .phone-pair`, { timeout: 5000 });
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
