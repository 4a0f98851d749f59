// Starts the built velmora headless in a private home, the way a user runs it,
// and hands out its one-time link; shared by the browser tests, the load
// benchmark and the screenshots.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const CHROMIUM = "/usr/bin/chromium";

export function requireTools(binary) {
  if (!binary || !existsSync(binary)) throw new Error(`velmora executable not found (${binary ?? "VELMORA_BINARY unset"})`);
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/deps.sh (Debian package chromium)`);
}

function listen(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once("error", () => resolve(null));
    srv.listen(port, "127.0.0.1", () => resolve(srv));
  });
}

export async function freePort() {
  const srv = await listen(0);
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// Holds `count` consecutive loopback ports, so the app's hook server finds
// none of its range free.
export async function holdPorts(count) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const base = 20000 + Math.floor(Math.random() * 30000);
    const held = [];
    for (let p = base; p < base + count; p++) {
      const srv = await listen(p);
      if (!srv) break;
      held.push(srv);
    }
    if (held.length === count) return { base, release: () => Promise.all(held.map((s) => new Promise((r) => s.close(r)))) };
    await Promise.all(held.map((s) => new Promise((r) => s.close(r))));
  }
  throw new Error("no free port range");
}

// Every app started here ends with this runner, also when it ends by an
// uncaught error before a test's own cleanup.
const running = new Set();
process.once("exit", () => {
  for (const child of running) if (child.exitCode === null) child.kill("SIGKILL");
});

// `config` adds keys to config.json; `before(env, paths)` runs before the
// app starts (command-line modes refuse to change what a running app owns).
// `waitLink` false returns at once, without the link (an app with a window
// prints none).
export async function startApp(binary, { hookPort, token = "e2etoken0123456789abcdef", config = {}, before, waitLink = true } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), "velmora-ui-"));
  const data = path.join(root, "data", "com.orlenta.tessark");
  for (const d of ["home", "claude", "work", data, path.join(root, "home", ".codex-home")]) mkdirSync(path.isAbsolute(d) ? d : path.join(root, d), { recursive: true });
  const port = hookPort ?? (await freePort());
  // The theme is chosen and the guide seen already, so neither the welcome
  // dialog nor the tutorial covers the page, and the poster opens only when
  // asked (a test that wants any of them says so).
  writeFileSync(path.join(data, "config.json"), JSON.stringify({ port, token, themeChosen: true, guideSeen: true, posterAuto: false, ...config }));
  const uiPort = await freePort();
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    CLAUDE_CONFIG_DIR: path.join(root, "claude"),
    CODEX_HOME: path.join(root, "home", ".codex-home"),
    VELMORA_HEADLESS: "1",
    VELMORA_EVENT_LOG: path.join(root, "events.jsonl"),
    VELMORA_NOTIFY_LOG: path.join(root, "notify.jsonl"),
    VELMORA_UI_PORT: String(uiPort),
    ASAN_OPTIONS: "detect_leaks=0",
  };
  // While working on the UI: a fresh build folder in place of the embedded one.
  if (process.env.VELMORA_UI_DIR) env.VELMORA_UI_DIR = process.env.VELMORA_UI_DIR;
  const paths = { root, data, claude: env.CLAUDE_CONFIG_DIR, home: env.HOME, work: path.join(root, "work") };
  if (before) await before(env, paths);
  // Absolute: the app starts in a folder of its own, where a relative path names nothing.
  const child = spawn(path.resolve(binary), [], { env, cwd: path.join(root, "work"), stdio: ["ignore", "pipe", "pipe"], detached: false });
  running.add(child);
  child.once("exit", () => running.delete(child));
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const link = !waitLink ? null : await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no link from velmora:\n${out}\n${err}`)), 20000);
    const check = () => {
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/__open\?t=\S+/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      } else setTimeout(check, 20);
    };
    child.once("exit", (code) => reject(new Error(`velmora exited (${code}):\n${out}\n${err}`)));
    check();
  });
  return {
    root,
    env,
    ...paths,
    link,
    hookPort: port,
    token,
    uiPort,
    origin: `http://127.0.0.1:${uiPort}`,
    stderr: () => err,
    // The app's exit code once it ended by itself; null while it runs.
    exitCode: () => child.exitCode,
    events: () => {
      const file = path.join(root, "events.jsonl");
      return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGKILL");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// One hook event into the running app, as an agent's HTTP hook sends it.
export async function hookEvent(app, event) {
  const res = await fetch(`http://127.0.0.1:${app.hookPort}/tessark/claude/${app.token}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(event),
  });
  return res.status;
}

// The same, with the answer's status and body (a held request answers only
// once it is decided).
export async function hookAnswer(app, event, signal) {
  const res = await fetch(`http://127.0.0.1:${app.hookPort}/tessark/claude/${app.token}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(event),
    signal,
  });
  return { status: res.status, body: await res.text() };
}

// A command-line mode of the executable with the app's environment.
export function runCli(binary, env, args, cwd) {
  const r = spawnSync(binary, args, { env, cwd, encoding: "utf8", timeout: 30000 });
  return { code: r.status, out: r.stdout ?? "", err: r.stderr ?? "" };
}
