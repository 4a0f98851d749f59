// The repository board's rules that need no page: its columns, the CI
// badge, and the text that asks a session to repair a failing CI run.
import type { Session } from "../types";
import { terminalWaits } from "../waiting";
import { oneLine } from "./workshop_rules";

// The board's answer as the contract types it.
export type {
  BoardOverview as BoardAnswer, BoardSession as BoardSessionRef, BranchInfo as BoardBranch, CiSummary as CiState,
  PullRequest as BoardPull, RepoBoard as RepoDetail, RepoSummary as RepoEntry,
} from "../types";
import type { BoardSession as BoardSessionRef, BranchInfo as BoardBranch, CiSummary as CiState, PullRequest as BoardPull, RepoBoard as RepoDetail, RepoSummary as RepoEntry } from "../types";

export const MERGED_WINDOW_MS = 604_800_000;

export function repoOption(r: RepoEntry): string {
  return r.live > 0 ? `${r.name} · 지금 ${r.live}` : r.name;
}

export function isWaiting(s: Session): boolean {
  return (
    (s.pending ?? []).length > 0 ||
    Boolean(s.question) ||
    Boolean(s.terminalWait) ||
    s.status === "awaiting"
  );
}

export interface Columns {
  working: Session[];
  resting: Session[];
  waiting: Session[];
  review: BoardPull[];
  ciFailPulls: BoardPull[];
  ciFailBranches: BoardBranch[];
  merged: BoardPull[];
}

// The live sessions of the repository as the store knows them now.
export function liveSessions(refs: BoardSessionRef[], list: Session[]): Session[] {
  const byId = new Map(list.map((s) => [s.id, s]));
  const out: Session[] = [];
  for (const r of refs) {
    const s = r.live ? byId.get(r.id) : undefined;
    if (s) out.push(s);
  }
  return out;
}

export function columns(detail: RepoDetail, refs: BoardSessionRef[], list: Session[], now: number): Columns {
  const live = liveSessions(refs, list);
  const waiting = live.filter(isWaiting);
  const working = live.filter((s) => !isWaiting(s) && (s.status === "questing" || s.status === "entering"));
  const resting = live.filter((s) => !waiting.includes(s) && !working.includes(s));
  const open = detail.prs.filter((p) => p.state === "OPEN");
  const openBranches = new Set(open.map((p) => p.branch));
  return {
    working,
    resting,
    waiting,
    review: open.filter((p) => p.ci?.state !== "fail"),
    ciFailPulls: open.filter((p) => p.ci?.state === "fail"),
    ciFailBranches: detail.branches.filter((b) => b.ci?.state === "fail" && !openBranches.has(b.name)),
    merged: detail.prs.filter((p) => typeof p.merged === "number" && p.merged > 0 && now - p.merged <= MERGED_WINDOW_MS),
  };
}

export function restingLine(resting: Session[]): string {
  const names = resting.slice(0, 4).map((s) => s.name);
  const more = resting.length > 4 ? ` 외 ${resting.length - 4}` : "";
  return `쉬는 중 ${resting.length} — ${names.join(", ")}${more}`;
}

export function ciBadge(ci: CiState | null | undefined): { text: string; title: string; cls: string } {
  if (!ci || ci.state === "none") return { text: "CI —", title: ci ? `검사 ${ci.total}개` : "", cls: "none" };
  if (ci.state === "fail") {
    const shown = ci.failed.slice(0, 2).map((n) => oneLine(n, 40));
    const more = ci.failed.length > 2 ? ` 외 ${ci.failed.length - 2}` : "";
    return {
      text: `CI 실패${shown.length ? ` ${shown.join(", ")}` : ""}${more}`,
      title: ci.failed.length ? `실패한 검사: ${ci.failed.map((n) => oneLine(n, 80)).join(", ")}` : `검사 ${ci.total}개`,
      cls: "fail",
    };
  }
  return { text: ci.state === "pass" ? "CI 통과" : "CI 도는 중", title: `검사 ${ci.total}개`, cls: ci.state };
}

const MAX_CHECKS = 10;

// Names from GitHub go into an agent's prompt: no control characters, no
// backquote that would end the command's span, at most 80 characters each,
// at most ten of them.
function checksText(failed: string[]): string {
  const names = failed.map((n) => oneLine(n.replace(/`/g, "'"), 80)).filter(Boolean);
  if (names.length === 0) return "CI";
  const more = names.length > MAX_CHECKS ? ` 외 ${names.length - MAX_CHECKS}` : "";
  return names.slice(0, MAX_CHECKS).join(", ") + more;
}

// A branch as one shell word in single quotes.
export function quoteBranch(branch: string): string {
  const clean = oneLine(branch.replace(/`/g, ""), 200).replace(/\s+/g, "");
  return `'${clean.replace(/'/g, "'\\''")}'`;
}

export function repairTextForPull(p: Pick<BoardPull, "number" | "branch" | "ci">): string {
  const n = Math.trunc(Number(p.number)) || 0;
  const b = quoteBranch(p.branch);
  return (
    `PR #${n}(${b})의 CI 가 실패했어요: ${checksText(p.ci?.failed ?? [])}. ` +
    `\`gh pr checks ${n}\` 와 \`gh run view --log-failed\`` +
    " 로 실패 원인을 확인하고 고쳐 주세요. 고친 뒤 같은 브랜치에 커밋·푸시해 주세요."
  );
}

export function repairTextForBranch(br: Pick<BoardBranch, "name" | "ci">): string {
  const b = quoteBranch(br.name);
  return (
    `${b} 브랜치의 CI 가 실패했어요: ${checksText(br.ci?.failed ?? [])}. ` +
    `\`gh run list --branch ${b}\` 와 \`gh run view --log-failed\`` +
    " 로 실패 원인을 확인하고 고쳐 주세요."
  );
}

// Up to three live sessions that take input: those on the branch, else any
// of the repository.
export function repairTargets(branch: string, refs: BoardSessionRef[], list: Session[], takesInput: (s: Session) => boolean): Session[] {
  const live = liveSessions(refs, list).filter(takesInput);
  const onBranch = live.filter((s) => refs.find((r) => r.id === s.id)?.branch === branch);
  return (onBranch.length ? onBranch : live).slice(0, 3);
}

// Why a session cannot take the text now, or null.
export function refusalFor(s: Session, requestWord: string): string | null {
  const waits = isWaiting(s) || terminalWaits([s]).length > 0;
  return waits ? `'${s.name}' 세션이 지금 ${requestWord}·질문을 기다려요 — 먼저 답한 뒤 보내 주세요` : null;
}

// The eight most recently updated pull requests.
export function pullNews(prs: BoardPull[]): BoardPull[] {
  return [...prs].sort((a, b) => b.updated - a.updated).slice(0, 8);
}
