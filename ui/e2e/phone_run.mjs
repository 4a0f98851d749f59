// Runs the phone client once, in Node or in Chromium (playwright-core with
// Debian's /usr/bin/chromium), and prints its result as one JSON line.
// Usage: node phone_run.mjs '{"link":…,"member":…,"name":…,"mode":…,"decision":…,"browser":bool}'
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const args = JSON.parse(process.argv[2]);
const source = readFileSync(fileURLToPath(new URL("./phone_client.js", import.meta.url)), "utf8");

let result;
if (args.browser) {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true });
  try {
    const page = await browser.newPage();
    // The relay's own origin: the page's requests to it are same-origin,
    // and a loopback origin gives WebCrypto its secure context.
    const fragment = args.link.slice(args.link.indexOf("#") + 1);
    const relay = JSON.parse(Buffer.from(fragment, "base64url").toString("utf8")).r;
    await page.goto(`${relay}/`);
    await page.addScriptTag({ content: source });
    result = await page.evaluate((a) => globalThis.PhoneClient.run(a), args);
  } finally {
    await browser.close();
  }
} else {
  (0, eval)(source);
  result = await globalThis.PhoneClient.run(args);
}
console.log(JSON.stringify(result));
