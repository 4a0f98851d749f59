// The app with its real window (WebKitGTK) on a private desktop: an Xvfb
// display and a session bus of its own, both ended with it. The page is
// reached through the app's test socket (VELMORA_IPC), whose "__window" seam
// runs a script in the page and answers its value.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { startApp } from "./app.mjs";

const TOOLS = ["/usr/bin/Xvfb", "/usr/bin/dbus-daemon"];

// Resolves with the first match of `re` in the child's standard output.
function firstLine(child, re, ms, what) {
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${out}`)), ms);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(re);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}): ${out}`));
    });
  });
}

async function startDesktop() {
  for (const t of TOOLS) if (!existsSync(t)) throw new Error(`${t} is missing: run scripts/deps.sh`);
  const dir = mkdtempSync(path.join(os.tmpdir(), "velmora-desk-"));
  mkdirSync(path.join(dir, "run"), { mode: 0o700 });
  const children = [];
  const stop = () => {
    for (const c of children) if (c.exitCode === null) c.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    // Xvfb picks a free display itself and names it on its output.
    const x = spawn("/usr/bin/Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
    children.push(x);
    const [, display] = await firstLine(x, /^(\d+)\n/, 30000, "Xvfb");
    const bus = `unix:path=${path.join(dir, "bus")}`;
    const d = spawn("/usr/bin/dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${bus}`, "--print-address"], { stdio: ["ignore", "pipe", "ignore"] });
    children.push(d);
    await firstLine(d, /unix:/, 10000, "the session bus");
    return { env: { DISPLAY: `:${display}`, DBUS_SESSION_BUS_ADDRESS: bus, XDG_RUNTIME_DIR: path.join(dir, "run"), NO_AT_BRIDGE: "1" }, stop };
  } catch (err) {
    stop();
    throw err;
  }
}

// The app's test socket (VELMORA_IPC): waits up to 30 s for it to appear
// while `app` runs, and answers call(cmd, args) with the app's answer and
// close(). One JSON line each way per call, answered in order.
export async function openTestSocket(socket, app) {
  const end = Date.now() + 30000;
  while (!existsSync(socket)) {
    if (Date.now() > end || app.exitCode() !== null) throw new Error(`no test socket from velmora:\n${app.stderr()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const s = await new Promise((resolve, reject) => {
    const c = net.createConnection(socket);
    c.once("error", reject);
    c.once("connect", () => resolve(c));
  });
  let buf = "";
  const waiting = [];
  s.on("data", (d) => {
    buf += d;
    for (let nl = buf.indexOf("\n"); nl >= 0; nl = buf.indexOf("\n")) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  return {
    call: (cmd, args = {}) =>
      new Promise((resolve) => {
        waiting.push(resolve);
        s.write(`${JSON.stringify({ cmd, args })}\n`);
      }),
    close: () => s.destroy(),
  };
}

// Starts the app with its window; `config` as for startApp, `env` more
// variables for the app (and so its web processes). The handle adds
// call(cmd, args) on the test socket, page(script), the script's value as
// text (undefined while the page cannot answer or the script threw), and
// until(script, ms, what), which waits for a script to give anything but
// "", "false", "null" or "undefined" and answers that.
export async function startWindowApp(binary, { config = {}, env: extra = {} } = {}) {
  const desk = await startDesktop();
  let socket = "";
  let app;
  let ipc;
  try {
    app = await startApp(binary, {
      config,
      waitLink: false,
      before: (env, paths) => {
        delete env.VELMORA_HEADLESS;
        Object.assign(env, desk.env, extra);
        socket = path.join(paths.root, "ipc.sock");
        env.VELMORA_IPC = socket;
      },
    });
    ipc = await openTestSocket(socket, app);
  } catch (err) {
    await app?.stop();
    desk.stop();
    throw err;
  }
  const { call } = ipc;
  return {
    ...app,
    call,
    async page(script) {
      const r = await call("__window", { op: "eval", script });
      return r.ok ? r.result : undefined;
    },
    async until(script, ms, what) {
      const end = Date.now() + ms;
      for (;;) {
        const r = await call("__window", { op: "eval", script });
        if (r.ok && !["", "false", "null", "undefined"].includes(r.result)) return r.result;
        if (Date.now() > end) throw new Error(`the window never showed ${what}: ${r.ok ? r.result : r.error}\n${app.stderr().slice(-2000)}`);
        await new Promise((res) => setTimeout(res, 50));
      }
    },
    async stop() {
      ipc.close();
      await app.stop();
      desk.stop();
    },
  };
}
