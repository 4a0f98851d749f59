// The records the shell reads from the back end (keys as the contract lists).
export interface PendingDetail {
  label: string;
  text: string;
  code?: boolean;
}

export interface Pending {
  reqId: number;
  tool: string;
  summary: string;
  since: number;
  risks: string[];
  priorAllows?: number;
  priorDenies?: number;
  suggestAlways?: boolean;
  alwaysLabel?: string | null;
  detail?: PendingDetail[];
}

export interface Question {
  text: string;
  options: string[];
  reqId: number;
  since: number;
  items?: { question: string; header: string; multi: boolean; options: { label: string; description: string }[] }[];
}

export interface Session {
  id: string;
  agent: string;
  account?: string | null;
  machine?: string | null;
  name: string;
  cwd: string;
  status: string;
  tool?: string | null;
  note?: string | null;
  updated: number;
  pending: Pending[];
  question?: Question | null;
  costKrw?: number | null;
  contextPct?: number | null;
  model?: string | null;
  memMb?: number | null;
  terminalWait?: boolean;
  terminalWhy?: string | null;
  chat?: number | null;
  term?: number | null;
  canType?: boolean;
  hostId?: string | null;
  entry?: string | null;
  unseen?: boolean;
  // Sessions of another PC of the room carry the member they come from.
  remote?: string | null;
}

// One entry of recent_sessions.
export interface RecentEntry {
  agent: string;
  id: string;
  cwd: string;
  folder: string;
  title: string;
  account: string | null;
  first: number;
  last: number;
  prompts: number;
  live: boolean;
}

export interface TranscriptMessage {
  role: string;
  kind: string;
  text: string;
  tool: string | null;
  ts: number | null;
  error: boolean | null;
}

export interface Transcript {
  messages: TranscriptMessage[];
  truncated: boolean;
  size: number;
  unchanged: boolean;
}

export interface StatePayload {
  adventurers: Session[];
}

export interface Prefs {
  mini?: boolean;
  alwaysOnTop?: boolean;
  themeId?: string;
  themeChosen?: boolean;
  guideSeen?: boolean;
  uiScale?: number;
  motion?: string;
  look?: string;
  quietUntil?: number | null;
  posterAuto?: boolean;
  quietMinutes?: number;
  [key: string]: unknown;
}

export interface Vault {
  todayKrw: number;
  monthKrw: number;
  monthUsd: number;
  weekKrw: number;
  lastWeekKrw: number;
  budgetKrw: number;
  budgetPct: number | null;
  byAccount: { name: string; krw: number }[];
  byModel: { model: string; krw: number }[];
  byProject: { name: string; krw: number }[];
  rate: number;
  rateSource: string;
  [key: string]: unknown;
}

export interface Diary {
  level: number;
  streak: number;
  bestStreak: number;
  todayActive: boolean;
  xp: number;
}

export interface ConfirmQuit {
  open: number;
  busy: number;
  waits: number;
}
