// Rules of the vault, the ledger, the settings, the team view and the
// tutorial that need no page: budget levels, the week's change, ledger words,
// quiet windows, key fingerprints, what a member offers, and which tutorial
// steps apply.
import { describe, expect, it } from "vitest";
import { budgetLevel, weekChange } from "../src/views/vault";
import { channelWord, resultWord, waitText } from "../src/views/ledger";
import { quietOptions, updateState } from "../src/views/settings_prefs";
import { joinedSince } from "../src/views/settings_phone";
import { keyFingerprint, memberWaiting, readTeam, sharedNames, teamChipText } from "../src/team";
import { stepApplies, type TutorialState } from "../src/views/tutorial";
import type { AgentReadiness } from "../src/views/guide";
import type { UpdateStatus } from "../src/types";

describe("the vault", () => {
  it.each([
    [null, "none"],
    [0, "none"],
    [79, "none"],
    [79.9, "none"],
    [80, "warn"],
    [99, "warn"],
    [100, "over"],
    [250, "over"],
    [Number.NaN, "none"],
  ])("budget at %s %% is %s", (pct, level) => expect(budgetLevel(pct as number | null)).toBe(level));

  it.each([
    [1200, 1000, "+20%"],
    [800, 1000, "−20%"],
    [1000, 1000, "지난주와 같아요"],
    [500, 0, "지난주엔 없었어요"],
    [0, 0, ""],
  ])("this week %s against %s reads %s", (week, last, text) => expect(weekChange(week, last)).toBe(text));
});

describe("the ledger's words", () => {
  it.each([
    ["allow", "결재"],
    ["always", "늘 허용"],
    ["deny", "반려"],
    ["closed", "끊김"],
    ["timeout", "시간 초과"],
    ["terminal", "터미널"],
    ["whatever", "모름"],
  ])("result %s", (r, w) => expect(resultWord(r)).toBe(w));

  it.each([
    ["app", "길드 홀"],
    ["terminal", "터미널"],
    ["auto", "자동"],
    ["team", "다른 PC"],
    ["phone", "폰"],
  ])("channel %s", (v, w) => expect(channelWord(v)).toBe(w));

  it.each([
    [null, "—"],
    [400, "0초"],
    [59_400, "59초"],
    [61_000, "1분 1초"],
    [3_720_000, "1시간 2분"],
  ])("wait %s ms", (ms, text) => expect(waitText(ms)).toBe(text));
});

describe("settings", () => {
  it("offers the four quiet windows, off, and a stored other window", () => {
    expect(quietOptions([]).map(([k]) => k)).toEqual(["", "1320-480", "1380-420", "0-540", "1260-540"]);
    expect(quietOptions([1320, 480])).toHaveLength(5);
    expect(quietOptions([90, 300]).at(-1)).toEqual(["90-300", "01:30 ~ 05:00"]);
  });

  const upd = (o: Partial<UpdateStatus>): UpdateStatus => ({ current: "0.2.16", available: null, notes: null, ready: false, checking: false, error: null, managed: false, auto: true, checked: 0, ...o });
  it.each([
    [{ checking: true }, "확인하는 중"],
    [{ error: "망 오류" }, "망 오류"],
    [{ available: "0.2.17", ready: true }, "0.2.17 받아 둠 — 다시 시작하면 바뀌어요"],
    [{ available: "0.2.17" }, "0.2.17 나옴"],
    [{ checked: 1 }, "최신이에요"],
    [{}, "아직 확인하지 않았어요"],
  ])("update state %j", (o, text) => expect(updateState(upd(o))).toBe(text));

  it("counts a phone seen after the pairing dialog opened as joined", () => {
    const phone = (seen: number | null) => ({ paired: true, approve: true, push: "away" as const, subs: 1, error: null, phones: [{ name: "내 폰", seen, push: true, member: "p1", accepted: true }] });
    expect(joinedSince(phone(1000), 2000)).toBeNull();
    expect(joinedSince(phone(null), 2000)).toBeNull();
    expect(joinedSince(phone(2500), 2000)).toBe("내 폰");
  });
});

describe("the team view", () => {
  // 32 bytes 00 01 02 … 1f in standard Base64.
  const pk = btoa(String.fromCharCode(...Array.from({ length: 32 }, (_, i) => i)));
  it("fingerprints a 32-byte key by its first and last three bytes", () => {
    expect(keyFingerprint(pk)).toBe("000102-1d1e1f");
    expect(keyFingerprint(btoa("short"))).toBe("");
    expect(keyFingerprint("not base64!")).toBe("");
  });

  const view = {
    enabled: true,
    members: [
      { member: "m1", me: true, online: true, trust: "ok", name: "작업 PC", pk, sessions: [{ waiting: 2 }] },
      { member: "m2", online: true, trust: "ok", name: "작업 PC", pk, sessions: [{ waiting: 1, question: true }, { waiting: 0 }], stamina: { a: { fiveHour: 20, sevenDay: 5 }, b: { fiveHour: 40 } } },
      { member: "m3", online: true, trust: "forged", name: "노트북", sessions: [{ waiting: 3 }] },
      { member: "m4", online: false, trust: "ok", name: "집", sessions: [{ waiting: 4 }] },
    ],
  };
  it("reads forgivingly and counts no waiting items of an untrusted member", () => {
    const info = readTeam(view);
    expect(info.members.map(memberWaiting)).toEqual([2, 2, 0, 4]);
    expect(info.members[1]).toMatchObject({ fiveHour: 40, sevenDay: 5 });
    expect(readTeam(null).enabled).toBe(false);
    expect(readTeam({ members: [null, 3, { name: 7 }] }).members).toHaveLength(1);
  });
  it("marks a name two PCs share, and sums the other PCs on line for the chip", () => {
    const info = readTeam(view);
    expect([...sharedNames(info.members)]).toEqual(["작업 PC"]);
    expect(teamChipText(info)).toBe("👥 2/3 · 기다림 2");
    expect(teamChipText(readTeam({ enabled: false }))).toBeNull();
  });
});

describe("the tutorial's steps", () => {
  const r = (o: Partial<AgentReadiness> = {}): AgentReadiness => ({
    cli: { claude: "2.0.0", codex: "0.50.0", claudeLogin: true, codexLogin: true, home: "/home/u" },
    hooks: { installed: true, error: null, statusline: "ours", accounts: [] },
    codex: { found: true, installed: true, current: true, trustRecorded: true, trusted: 9, total: 9, error: null },
    ...o,
  });
  const s = (agents: string[]): TutorialState => ({ agents, surfaces: ["chat"], step: "hello" });
  it.each([
    ["ready", ["claude"], r(), false],
    ["ready", ["claude"], r({ cli: { claude: null, codex: null, claudeLogin: null, codexLogin: null, home: "" } }), true],
    ["ready", ["codex"], r({ cli: { claude: "2", codex: "0.5", claudeLogin: true, codexLogin: false, home: "" } }), true],
    ["connect", ["claude"], r(), false],
    ["connect", ["claude"], r({ hooks: { installed: false, error: null, statusline: "ours", accounts: [] } }), true],
    ["connect", ["claude"], r({ codex: { found: true, installed: false, current: false, trustRecorded: false, trusted: 0, total: 0, error: null } }), false],
    ["connect", ["codex"], r({ codex: { found: true, installed: false, current: false, trustRecorded: false, trusted: 0, total: 0, error: null } }), true],
    ["codex-trust", ["codex"], r({ codex: { found: true, installed: true, current: true, trustRecorded: false, trusted: 0, total: 9, error: null } }), true],
    ["codex-trust", ["claude"], r({ codex: { found: true, installed: true, current: true, trustRecorded: false, trusted: 0, total: 9, error: null } }), false],
    ["practice", ["claude"], r(), true],
    ["practice", ["codex"], r(), false],
    ["practice", ["claude"], r({ hooks: { installed: false, error: null, statusline: "none", accounts: [] } }), false],
    ["meet", ["codex"], r(), true],
  ] as const)("%s for %j", (step, agents, ready, applies) => expect(stepApplies(step, s([...agents]), ready)).toBe(applies));
});
