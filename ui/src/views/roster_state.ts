// What the session list keeps between paints: the account or PC filter, the
// row and past entry that are open, the past conversations and their search,
// and the accounts and agents this PC has.
import type { RecentEntry, Session } from "../types";
import { DEFAULT_ACCOUNT } from "./roster_text";

export interface Account {
  label: string;
  dir: string;
}

export type DayGroup = "오늘" | "어제" | "이번 주" | "그 전";

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Local calendar days; the week starts on Monday.
export function dayGroup(ts: number, now: number): DayGroup {
  const today = startOfDay(now);
  if (ts >= today) return "오늘";
  const yesterday = startOfDay(today - 1);
  if (ts >= yesterday) return "어제";
  const monday = new Date(today);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  return ts >= monday.getTime() ? "이번 주" : "그 전";
}

export interface PastView {
  groups: { day: DayGroup; entries: RecentEntry[] }[];
  hidden: number;
  total: number;
}

// The past (not live) entries, newest first; the first `limit` unless a
// search is typed, which matches title, folder and path.
export function pastView(list: RecentEntry[], query: string, showAll: boolean, now: number, limit = 15): PastView {
  const past = list.filter((e) => !e.live).sort((a, b) => b.last - a.last);
  const q = query.trim().toLowerCase();
  const matched = q
    ? past.filter((e) => [e.title, e.folder, e.cwd].some((f) => (f ?? "").toLowerCase().includes(q)))
    : past;
  const shown = q || showAll ? matched : matched.slice(0, limit);
  const order: DayGroup[] = ["오늘", "어제", "이번 주", "그 전"];
  const groups = order
    .map((day) => ({ day, entries: shown.filter((e) => dayGroup(e.last, now) === day) }))
    .filter((g) => g.entries.length > 0);
  return { groups, hidden: matched.length - shown.length, total: past.length };
}

export class RosterState {
  filter = "전체";
  openRow: string | null = null;
  openPast: string | null = null;
  recent: RecentEntry[] = [];
  // The back end has no list of past conversations: that part stays away.
  recentMissing = false;
  query = "";
  showAll = false;
  accounts: Account[] = [];
  codexFound = false;

  dirOf(label: string | null | undefined): string | null {
    return this.accounts.find((a) => a.label === label)?.dir ?? null;
  }

  // The filter buttons: one per account and per other PC, when there are two or more.
  filters(list: Session[]): string[] {
    const names = new Set<string>();
    for (const s of list) {
      if (s.remote) names.add(`PC:${s.machine ?? s.remote}`);
      else names.add(s.account || DEFAULT_ACCOUNT);
    }
    return names.size > 1 ? ["전체", ...names] : [];
  }

  matches(s: Session): boolean {
    const f = this.filter;
    if (f === "전체") return true;
    return f.startsWith("PC:") ? !!s.remote && `PC:${s.machine ?? s.remote}` === f : !s.remote && (s.account || DEFAULT_ACCOUNT) === f;
  }
}

export const filterLabel = (f: string) => (f === "전체" || f === DEFAULT_ACCOUNT ? f : f.startsWith("PC:") ? f.slice(3) : `${f} 계정`);
