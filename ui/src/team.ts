// The parts of the team view the gate's views read: the requests other PCs
// of the room offer to this one, and whether a room is on at all. The view is
// read forgivingly: a member without the keys named here offers nothing.
export interface RemoteAsk {
  member: string;
  pc: string;
  rid: string;
  tool: string;
  summary: string;
  session: string;
  since: number;
}

interface MemberView {
  member?: unknown;
  machine?: unknown;
  pk?: unknown;
  id?: unknown;
  name?: unknown;
  pc?: unknown;
  online?: unknown;
  self?: unknown;
  me?: unknown;
  canApprove?: unknown;
  approver?: unknown;
  trust?: unknown;
  asks?: unknown;
}

const text = (v: unknown, dflt = "") => (typeof v === "string" ? v : typeof v === "number" ? String(v) : dflt);

// Members that may approve for this PC, are online and are not this PC.
export function readRemoteAsks(view: unknown): RemoteAsk[] {
  const members = (view as { members?: unknown } | null)?.members;
  if (!Array.isArray(members)) return [];
  const out: RemoteAsk[] = [];
  for (const raw of members as MemberView[]) {
    if (!raw || typeof raw !== "object") continue;
    if (raw.self === true || raw.me === true || raw.online !== true) continue;
    if (raw.canApprove !== true && raw.approver !== true) continue;
    if (raw.trust !== undefined && raw.trust !== null && raw.trust !== "ok") continue;
    // The team view names a member by its id ("member"), which is what
    // team_decide takes; older views had only a key or an id.
    const member = text(raw.member ?? raw.pk ?? raw.id);
    if (!member || !Array.isArray(raw.asks)) continue;
    for (const a of raw.asks as Record<string, unknown>[]) {
      if (!a || typeof a !== "object" || a.rid === undefined) continue;
      out.push({
        member,
        pc: text(raw.pc ?? raw.name ?? raw.machine, "다른 PC"),
        rid: text(a.rid),
        tool: text(a.tool),
        summary: text(a.summary),
        session: text(a.session ?? a.name),
        since: typeof a.since === "number" ? a.since : 0,
      });
    }
  }
  return out.sort((a, b) => a.since - b.since);
}

// The team view as the team dialog and the team chip read it. Forgiving: a
// member without a key named here shows as much as it has.
export interface TeamSession {
  key: string;
  agent: string;
  label: string;
  status: string;
  waiting: number;
  question: boolean;
  talk: boolean;
}

export interface TeamMemberCard {
  member: string;
  pk: string;
  me: boolean;
  online: boolean;
  trust: string;
  name: string;
  machine: string;
  at: number;
  todayKrw: number;
  monthKrw: number;
  fiveHour: number | null;
  sevenDay: number | null;
  sessions: TeamSession[];
  canApprove: boolean;
  canTalk: boolean;
}

export interface TeamInfo {
  enabled: boolean;
  relay: string;
  displayName: string;
  shareFolders: boolean;
  lastOk: number;
  error: string | null;
  myPk: string;
  approvers: string[];
  talkers: string[];
  members: TeamMemberCard[];
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function highest(stamina: unknown, key: "fiveHour" | "sevenDay"): number | null {
  if (!stamina || typeof stamina !== "object") return null;
  let best: number | null = null;
  for (const w of Object.values(stamina as Record<string, Record<string, unknown>>)) {
    const v = w?.[key];
    if (typeof v === "number" && Number.isFinite(v)) best = best === null ? v : Math.max(best, v);
  }
  return best;
}

export function readTeam(view: unknown): TeamInfo {
  const v = (view && typeof view === "object" ? view : {}) as Record<string, unknown>;
  const members = Array.isArray(v.members) ? (v.members as Record<string, unknown>[]) : [];
  return {
    enabled: v.enabled === true,
    relay: text(v.relay),
    displayName: text(v.displayName),
    shareFolders: v.shareFolders === true,
    lastOk: num(v.lastOk),
    error: typeof v.error === "string" ? v.error : null,
    myPk: text(v.myPk),
    approvers: texts(v.approvers),
    talkers: texts(v.talkers),
    members: members
      .filter((m) => m && typeof m === "object")
      .map((m) => ({
        member: text(m.member),
        pk: text(m.pk),
        me: m.me === true,
        online: m.online === true,
        trust: text(m.trust, "ok"),
        name: text(m.name),
        machine: text(m.machine),
        at: num(m.at),
        todayKrw: num(m.todayKrw),
        monthKrw: num(m.monthKrw),
        fiveHour: highest(m.stamina, "fiveHour"),
        sevenDay: highest(m.stamina, "sevenDay"),
        sessions: (Array.isArray(m.sessions) ? (m.sessions as Record<string, unknown>[]) : []).map((s) => ({
          key: text(s?.key),
          agent: text(s?.agent),
          label: text(s?.label),
          status: text(s?.status),
          waiting: num(s?.waiting),
          question: s?.question === true,
          talk: s?.talk === true,
        })),
        canApprove: m.canApprove === true,
        canTalk: m.canTalk === true,
      })),
  };
}

export const trustWarnings: Record<string, string> = {
  forged: "위조 의심 — 서명이 맞지 않아요",
  changed: "위조 의심 — 처음 본 서명과 달라요",
  stale: "옛 내용이 다시 왔어요",
};

// A 32-byte key in Base64 as the user compares it by eye: its first three and
// last three bytes in hexadecimal, joined by "-".
export function keyFingerprint(pk: string): string {
  let bytes: Uint8Array;
  try {
    const bin = atob(pk.replace(/-/g, "+").replace(/_/g, "/"));
    bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return "";
  }
  if (bytes.length !== 32) return "";
  const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex(bytes.subarray(0, 3))}-${hex(bytes.subarray(29))}`;
}

// Waiting items a member offers: none from a member whose trust failed.
export function memberWaiting(m: TeamMemberCard): number {
  if (m.trust !== "ok") return 0;
  return m.sessions.reduce((n, s) => n + s.waiting + (s.question ? 1 : 0), 0);
}

// Names carried by more than one PC of the room.
export function sharedNames(members: TeamMemberCard[]): Set<string> {
  const seen = new Map<string, number>();
  for (const m of members) if (m.name) seen.set(m.name, (seen.get(m.name) ?? 0) + 1);
  return new Set([...seen].filter(([, n]) => n > 1).map(([name]) => name));
}

// The topbar's team chip: the other PCs on line and what waits on them.
export function teamChipText(info: TeamInfo): string | null {
  if (!info.enabled) return null;
  const others = info.members.filter((m) => !m.me);
  const online = others.filter((m) => m.online).length;
  const waiting = others.reduce((n, m) => n + (m.online ? memberWaiting(m) : 0), 0);
  return `👥 ${online}/${others.length}${waiting ? ` · 기다림 ${waiting}` : ""}`;
}
