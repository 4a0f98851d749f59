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
    const member = text(raw.pk ?? raw.id);
    if (!member || !Array.isArray(raw.asks)) continue;
    for (const a of raw.asks as Record<string, unknown>[]) {
      if (!a || typeof a !== "object" || a.rid === undefined) continue;
      out.push({
        member,
        pc: text(raw.pc ?? raw.name, "다른 PC"),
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
