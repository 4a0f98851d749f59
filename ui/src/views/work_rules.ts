// The work journal's rules that need no page: the timeline's ranges, lanes
// and pages, the diary's heat-map levels and achievements, and when a tab
// loads again.
import type { Diary } from "../types";

export type RangeKey = "today" | "yesterday" | "week" | "month" | "quarter";

export const RANGES: { key: RangeKey; label: string }[] = [
  { key: "today", label: "오늘" },
  { key: "yesterday", label: "어제" },
  { key: "week", label: "7일" },
  { key: "month", label: "30일" },
  { key: "quarter", label: "90일" },
];

export const LANE_LIMIT = 24;
export const EVENT_PAGE = 200;
export const RELOAD_AFTER_MS = 30_000;

export interface TimelineLane {
  id: string;
  kind: string;
  folder: string;
  title: string;
  cwd: string;
  branch: string;
  account: string;
  first: number;
  last: number;
  spans: [number, number][];
  waits: [number, number][];
  live: boolean;
}

export interface TimelineEvent {
  ts: number;
  lane: string;
  k: string;
  text: string;
  sub?: string | null;
  note?: string | null;
}

export interface TimelineAnswer {
  from: number;
  to: number;
  lanes: TimelineLane[];
  events: TimelineEvent[];
  more: boolean;
  summary: {
    sessions: number;
    prompts: number;
    questions: number;
    errors: number;
    commits: number;
    decisions: number;
    allowed: number;
    denied: number;
    waitMs: number;
    activeMs: number;
    byFolder: [string, number][];
  };
  files: number;
  scanMs: number;
  gitError?: string | null;
}

export const EVENT_KINDS: Record<string, string> = {
  prompt: "보낸 말",
  question: "질문",
  answer: "답",
  error: "오류",
  decision: "결정",
  commit: "커밋",
  start: "시작",
  done: "끝냄",
  tool: "도구",
};

export function kindLabel(k: string): string {
  return EVENT_KINDS[k] ?? k;
}

// The previous period goes back one more range; the 90-day range has none.
export function canGoBack(range: RangeKey): boolean {
  return range !== "quarter";
}

export function canGoForward(shift: number): boolean {
  return shift > 0;
}

// When a lane was last active: its own last time, or for a repository's
// lane (which has none) its newest event.
export function lastActive(lanes: TimelineLane[], events: TimelineEvent[]): Map<string, number> {
  const out = new Map(lanes.map((l) => [l.id, l.last]));
  for (const e of events) if ((out.get(e.lane) ?? Infinity) < e.ts) out.set(e.lane, e.ts);
  return out;
}

// The lanes on screen: the 24 most recently active unless expanded, and
// always the lane that was asked for, in the back end's order (busiest
// folder first).
export function visibleLanes(lanes: TimelineLane[], expanded: boolean, wanted: string | null, last = new Map<string, number>()): { shown: TimelineLane[]; hidden: number } {
  if (expanded || lanes.length <= LANE_LIMIT) return { shown: lanes, hidden: 0 };
  const when = (l: TimelineLane) => last.get(l.id) ?? l.last;
  const keep = new Set([...lanes].sort((a, b) => when(b) - when(a)).slice(0, LANE_LIMIT).map((l) => l.id));
  if (wanted) keep.add(wanted);
  const shown = lanes.filter((l) => keep.has(l.id));
  return { shown, hidden: lanes.length - shown.length };
}

export interface EventFilter {
  kind: string;
  text: string;
  lane: string | null;
}

export function filterEvents(events: TimelineEvent[], f: EventFilter): TimelineEvent[] {
  const needle = f.text.trim().toLowerCase();
  return events.filter(
    (e) =>
      (!f.kind || e.k === f.kind) &&
      (!f.lane || e.lane === f.lane) &&
      (!needle || e.text.toLowerCase().includes(needle) || (e.sub ?? "").toLowerCase().includes(needle)),
  );
}

export function duration(ms: number): string {
  const mins = Math.round(Math.max(0, ms) / 60_000);
  if (mins < 60) return `${mins}분`;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return m ? `${h}시간 ${m}분` : `${h}시간`;
}

export function clock(ts: number, withDate: boolean): string {
  const d = new Date(ts);
  const hm = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  return withDate ? `${d.getMonth() + 1}/${d.getDate()} ${hm}` : hm;
}

// A tab loads again when it was loaded more than 30 s ago or a lane is asked
// for; else it only repaints.
export function needsReload(loadedAt: number | null, now: number, laneAsked: boolean): boolean {
  return loadedAt === null || laneAsked || now - loadedAt > RELOAD_AFTER_MS;
}

export interface DiaryDay {
  date: string;
  workMs: number;
  prompts: number;
  questions: number;
  errors: number;
  decisions: number;
  allowed: number;
  denied: number;
  commits: number;
  sessions: number;
  folders: [string, number][];
  titles: string[];
  first: number;
  last: number;
  xp: number;
}

export interface FullDiary extends Diary {
  days: DiaryDay[];
  levelFrom: number;
  levelTo: number;
  activeDays: number;
  totals: {
    workMs: number;
    prompts: number;
    decisions: number;
    commits: number;
    questions: number;
    folders: number;
    maxDayMs: number;
    maxDayPrompts: number;
  };
  since?: string | null;
}

// A heat-map cell's level from the day's experience.
export function heatLevel(xp: number): 0 | 1 | 2 | 3 | 4 {
  if (!(xp > 0)) return 0;
  if (xp <= 20) return 1;
  if (xp <= 40) return 2;
  if (xp <= 70) return 3;
  return 4;
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// The heat map's weeks, oldest first, each Sunday to Saturday, ending with
// the week of `today`; days after today are null.
export function heatWeeks(days: DiaryDay[], today: Date, weeks: number): ({ date: string; xp: number; level: number } | null)[][] {
  const xpByDate = new Map(days.map((d) => [d.date, d.xp]));
  const end = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const start = new Date(end.getFullYear(), end.getMonth(), end.getDate() - end.getDay() - 7 * (weeks - 1));
  const out: ({ date: string; xp: number; level: number } | null)[][] = [];
  for (let w = 0; w < weeks; w++) {
    const week: ({ date: string; xp: number; level: number } | null)[] = [];
    for (let i = 0; i < 7; i++) {
      const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + i);
      if (d > end) {
        week.push(null);
        continue;
      }
      const key = dayKey(d);
      const xp = xpByDate.get(key) ?? 0;
      week.push({ date: key, xp, level: heatLevel(xp) });
    }
    out.push(week);
  }
  return out;
}

export const XP_RULE =
  "XP = 일한 10분마다 1(하루 60까지) + 보낸 말 1 + {approve} 1 + 내 커밋 3 + 나온 날 5. 일한 시간은 세션 기록이 10분 넘게 비지 않고 이어진 구간이에요.";

export const DIARY_LOCAL_NOTE = "원정 일지는 이 PC에만 남아요 — 팀이나 폰으로 보내지 않아요.";

const NO_TOTALS: FullDiary["totals"] = { workMs: 0, prompts: 0, decisions: 0, commits: 0, questions: 0, folders: 0, maxDayMs: 0, maxDayPrompts: 0 };

export function achievements(d: FullDiary): { label: string; got: boolean }[] {
  const t = { ...NO_TOTALS, ...d.totals };
  return [
    { label: "첫 원정", got: (d.activeDays ?? 0) >= 1 || d.xp > 0 },
    { label: "3일 연속", got: d.bestStreak >= 3 },
    { label: "7일 연속", got: d.bestStreak >= 7 },
    { label: "30일 연속", got: d.bestStreak >= 30 },
    { label: "결정 100번", got: t.decisions >= 100 },
    { label: "커밋 100개", got: t.commits >= 100 },
    { label: "하루 8시간", got: t.maxDayMs >= 8 * 3_600_000 },
    { label: "폴더 10곳", got: t.folders >= 10 },
    { label: "질문 50번", got: t.questions >= 50 },
  ];
}

export const DAY_PAGE = 30;
