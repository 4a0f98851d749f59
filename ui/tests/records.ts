// Whole records of the contract's shapes for the tests, with every key the
// back end sends; a test names only what it is about.
import type { Pending, Question, Session } from "../src/types";

export function sessionRecord(over: Partial<Session> & { id: string }): Session {
  return {
    agent: "claude", account: null, machine: null, name: over.id, cwd: `/w/${over.id}`, status: "questing", tool: null,
    note: null, updated: 0, pending: [], question: null, terminalWait: false, terminalWhy: null, costKrw: null,
    contextPct: null, model: null, memMb: null, companions: [], goals: [], chat: null, term: null, canType: false,
    hostId: null, entry: null, unseen: false, ...over,
  };
}

export function pendingRecord(reqId: number, since: number, over: Partial<Pending> = {}): Pending {
  return {
    reqId, tool: "Bash", summary: "s", since, risks: [], priorAllows: 0, priorDenies: 0, suggestAlways: false,
    alwaysLabel: null, detail: [], ...over,
  };
}

export function questionRecord(reqId: number | null, since: number, over: Partial<Question> = {}): Question {
  return { text: "?", options: [], reqId, since, items: [], ...over };
}
