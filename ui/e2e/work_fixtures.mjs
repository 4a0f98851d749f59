// Fixture data for the work journal and the workshop, written into the
// private home before the app starts: Claude Code transcripts for the
// timeline, stored diary days, and sub-agents, skills and MCP servers with
// the `claude` stand-in of tests/support answering the MCP subcommands.
import { spawnSync } from "node:child_process";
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

// Checks that count a day's work (UTC, the app's zone in these runs) must not
// straddle midnight: a run that starts in its last two minutes waits for the
// new day.
export async function awayFromMidnight() {
  const left = dayStart(Date.now()) + DAY - Date.now();
  if (left < 2 * MINUTE) await new Promise((r) => setTimeout(r, left + 1000));
}

const userLine = (sid, cwd, ms, text) =>
  JSON.stringify({ type: "user", message: { role: "user", content: text }, sessionId: sid, cwd, timestamp: new Date(ms).toISOString() }) + "\n";

// One transcript per session: `prompts` user lines `gap` apart (a minute
// unless told) from `at`.
export function writeSession(paths, { sid, cwd, at, prompts, text = (i) => `작업 ${i}`, gap = MINUTE }) {
  const dir = path.join(paths.claude, "projects", cwd.replace(/\//g, "-"));
  mkdirSync(dir, { recursive: true });
  let body = "";
  for (let i = 0; i < prompts; i++) body += userLine(sid, cwd, at + i * gap, text(i));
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

// The gh stand-in of tests/support first on PATH, with the login shell the
// app's PATH repair asks handing that PATH back unchanged; `answers` maps a
// call ("repo-view", "pr-list", "run-list") to what it prints. Gives the
// folder of its answers and calls.log.
export function installGhStandin(env, paths, answers) {
  const bin = path.join(paths.root, "gh", "bin");
  const dir = path.join(paths.root, "gh", "answers");
  mkdirSync(bin, { recursive: true });
  mkdirSync(dir, { recursive: true });
  copyFileSync(path.join(SOURCE, "tests", "support", "gh_standin.sh"), path.join(bin, "gh"));
  chmodSync(path.join(bin, "gh"), 0o755);
  for (const [call, value] of Object.entries(answers)) writeFileSync(path.join(dir, `${call}.json`), JSON.stringify(value));
  env.PATH = `${bin}:${env.PATH}`;
  env.GH_STANDIN_DIR = dir;
  const shell = path.join(paths.root, "login-shell");
  writeFileSync(shell, "#!/bin/sh\nprintf '__SV__%s__SV__' \"$PATH\"\n");
  chmodSync(shell, 0o755);
  env.SHELL = shell;
  return dir;
}

// A repository with one commit and the given branches.
export function gitRepo(dir, branches = []) {
  const git = (...args) => spawnSync("git", ["-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.invalid", ...args], { encoding: "utf8" });
  mkdirSync(dir, { recursive: true });
  git("init", "-q", "-b", "main");
  writeFileSync(path.join(dir, "a.txt"), "a\n");
  git("add", "a.txt");
  git("commit", "-qm", "첫 커밋");
  for (const b of branches) git("branch", b);
  return dir;
}

const iso = (ms) => new Date(ms).toISOString();
const checkRun = (name, conclusion) => ({ __typename: "CheckRun", name, status: "COMPLETED", conclusion, detailsUrl: "https://github.com/dev/shop/actions/runs/1" });

// GitHub's answers for the board: #7 failing three checks (one name with
// control characters), #8 passing, #3 merged a day ago, #2 merged
// 604,800,001 ms ago, and a failed run on the branch ci-only.
export function boardAnswers(now) {
  return {
    "repo-view": { nameWithOwner: "dev/shop", url: "https://github.com/dev/shop", defaultBranchRef: { name: "main" } },
    "pr-list": [
      { number: 7, title: "결제 화면", state: "OPEN", headRefName: "feat", updatedAt: iso(now - 60_000), author: { login: "dev" },
        statusCheckRollup: [checkRun("lint\u0007\nbuild", "FAILURE"), checkRun("unit-tests", "FAILURE"), checkRun("e2e", "FAILURE"), checkRun("format", "SUCCESS")] },
      { number: 8, title: "리뷰 대기", state: "OPEN", headRefName: "review", updatedAt: iso(now - 120_000), statusCheckRollup: [checkRun("lint", "SUCCESS")] },
      { number: 3, title: "어제 머지", state: "MERGED", headRefName: "old-a", updatedAt: iso(now - DAY), mergedAt: iso(now - DAY) },
      { number: 2, title: "지난주 머지", state: "MERGED", headRefName: "old-b", updatedAt: iso(now - 8 * DAY), mergedAt: iso(now - 604_800_001) },
    ],
    "run-list": [
      { headBranch: "ci-only", workflowName: "nightly", status: "completed", conclusion: "failure", createdAt: iso(now - 3_600_000), url: "https://github.com/dev/shop/actions/runs/9" },
    ],
  };
}

// Every command the page sends, with its arguments, as it sends them.
export function recordInvokes(page) {
  const invoked = [];
  page.on("request", (r) => {
    const m = r.url().match(/\/api\/invoke\/([a-z_]+)/);
    if (m) invoked.push({ name: m[1], args: JSON.parse(r.postData() || "{}") });
  });
  return invoked;
}
