// Fixture data for the work journal and the workshop, written into the
// private home before the app starts: Claude Code transcripts for the
// timeline, stored diary days, and sub-agents, skills and MCP servers with
// the `claude` stand-in of tests/support answering the MCP subcommands.
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const MINUTE = 60_000;
export const DAY = 86_400_000;

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = path.resolve(here, "..", "..");

// UTC calendar days (the tests run the app with TZ=UTC).
export const dayKey = (ms) => new Date(ms).toISOString().slice(0, 10);
export const dayStart = (ms) => ms - (ms % DAY);

const userLine = (sid, cwd, ms, text) =>
  JSON.stringify({ type: "user", message: { role: "user", content: text }, sessionId: sid, cwd, timestamp: new Date(ms).toISOString() }) + "\n";

// One transcript per session: `prompts` user lines a minute apart from `at`.
export function writeSession(paths, { sid, cwd, at, prompts, text = (i) => `작업 ${i}` }) {
  const dir = path.join(paths.claude, "projects", cwd.replace(/\//g, "-"));
  mkdirSync(dir, { recursive: true });
  let body = "";
  for (let i = 0; i < prompts; i++) body += userLine(sid, cwd, at + i * MINUTE, text(i));
  writeFileSync(path.join(dir, `${sid}.jsonl`), body);
}

// Stored diary days: {daysAgo: xp}.
export function writeDiary(paths, now, xpByDaysAgo) {
  const days = {};
  for (const [ago, xp] of Object.entries(xpByDaysAgo)) {
    const ms = dayStart(now) - Number(ago) * DAY + 12 * 3_600_000;
    days[dayKey(ms)] = { date: dayKey(ms), prompts: 1, xp };
  }
  writeFileSync(path.join(paths.data, "diary.json"), JSON.stringify({ version: 1, days }));
}

// The `claude` stand-in where the app looks for it, with its status file and
// call log beside it.
export function installClaudeStandin(env, paths) {
  const bin = path.join(paths.home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  const target = path.join(bin, "claude");
  copyFileSync(path.join(SOURCE, "tests", "support", "claude_mcp_standin.py"), target);
  chmodSync(target, 0o755);
  env.CLAUDE_STANDIN_STATUS = path.join(paths.root, "claude-status.json");
  env.CLAUDE_STANDIN_LOG = path.join(paths.root, "claude-calls.jsonl");
  return { status: env.CLAUDE_STANDIN_STATUS, log: env.CLAUDE_STANDIN_LOG };
}

export function writeAgent(dir, name, front, body) {
  mkdirSync(dir, { recursive: true });
  const lines = Object.entries(front).map(([k, v]) => `${k}: ${v}`);
  writeFileSync(path.join(dir, `${name}.md`), `---\nname: ${name}\n${lines.join("\n")}\n---\n${body}\n`);
}

export function writeSkill(dir, name, description) {
  mkdirSync(path.join(dir, name), { recursive: true });
  writeFileSync(path.join(dir, name, "SKILL.md"), `---\nname: ${name}\ndescription: ${description}\n---\n할 일\n`);
}
