// The rules of the gate's views that need no page: which requests a batch
// approves, when a key press counts, how waits and gauges read, the resume
// command, the past-conversation groups, image sizes and math spans.
import { describe, expect, it } from "vitest";
import {
  ArrivalClock, TwoStep, batchApproveLabel, batchOf, heldRequests, nagClass, panelKey, terminalWaits, waitedText,
} from "../src/waiting";
import { dayGroup, pastView, resumeCommand, shellQuote } from "../src/views/roster";
import { countChips } from "../src/views/topbar";
import { gaugeLevel, resetText, windowPct } from "../src/views/stamina";
import { quietLabel } from "../src/views/quiet";
import { collectAnswers } from "../src/views/poster";
import { agentPlan, attachmentText, fitSize } from "../src/images";
import { extractMath } from "../src/render/math";
import { readRemoteAsks } from "../src/team";
import type { Pending, RecentEntry, Session } from "../src/types";
import { pendingRecord, questionRecord, sessionRecord } from "./records";

const req = (reqId: number, since: number, risks: string[] = [], alwaysLabel: string | null = null): Pending =>
  pendingRecord(reqId, since, { risks, alwaysLabel });

const session = (id: string, over: Partial<Session> = {}): Session => sessionRecord({ id, ...over });

describe("waiting requests", () => {
  const list = [
    session("a", { pending: [req(3, 300, ["파일 삭제"]), req(1, 100)] }),
    session("b", { pending: [req(2, 200, ["명령 실행"])] }),
  ];

  it("orders held requests oldest first across sessions", () => {
    expect(heldRequests(list).map((h) => h.req.reqId)).toEqual([1, 2, 3]);
  });

  it.each([
    [["명령 실행"], false],
    [["파일 삭제"], true],
    [["관리자 권한"], true],
    [["git 되돌리기"], true],
    [["버전 올림"], true],
    [["네트워크", "폴더 삭제"], true],
  ])("risk labels %j are hot: %s", (risks, hot) => {
    expect(batchOf(heldRequests([session("x", { pending: [req(9, 1, risks)] })])).skipped).toBe(hot ? 1 : 0);
  });

  it("labels the batch with the skipped count and leaves nothing when all are hot", () => {
    expect(batchApproveLabel("모두 결재", heldRequests(list))).toBe("모두 결재 2 (위험 1건 빼고)");
    const hot = heldRequests([session("h", { pending: [req(1, 1, ["삭제"]), req(2, 2, ["관리자"])] })]);
    expect(batchOf(hot).approvable).toHaveLength(0);
    expect(batchApproveLabel("모두 결재", heldRequests([session("c", { pending: [req(1, 1), req(2, 2)] })]))).toBe("모두 결재 2");
  });

  it.each([
    [0, "0초째", ""],
    [59_999, "59초째", ""],
    [60_000, "1분 0초째", ""],
    [299_999, "4분 59초째", ""],
    [300_000, "5분 0초째", "nag1"],
    [600_000, "10분 0초째", "nag2"],
  ])("a wait of %i ms reads %s with class '%s'", (ms, text, nag) => {
    expect(waitedText(ms)).toBe(text);
    expect(nagClass(ms)).toBe(nag);
  });

  it("lists terminal waits only for sessions with nothing held here", () => {
    const waits = terminalWaits([
      session("t", { terminalWait: true }),
      session("u", { terminalWait: true, pending: [req(1, 1)] }),
      session("v", { terminalWait: false }),
    ]);
    expect(waits.map((s) => s.id)).toEqual(["t"]);
  });
});

describe("keys on the panel", () => {
  it("ignores a key while the oldest request is younger than 900 ms", () => {
    const steps = new TwoStep(2500);
    expect(panelKey("3", req(1, 0), 899, steps, 0)).toEqual({});
    expect(panelKey("3", req(1, 0), 900, steps, 0)).toEqual({ decide: "deny" });
    expect(panelKey("1", req(1, 0), 5000, steps, 0)).toEqual({ decide: "allow" });
    expect(panelKey("4", req(1, 0), 5000, steps, 0)).toEqual({});
    expect(panelKey("1", undefined, 5000, steps, 0)).toEqual({});
  });

  it("needs the always wording and a second press of 2 within 2.5 s", () => {
    const steps = new TwoStep(2500);
    expect(panelKey("2", req(1, 0), 5000, steps, 1000)).toEqual({});
    expect(panelKey("2", req(1, 0), 5000, steps, 1100)).toEqual({});
    const withLabel = req(2, 0, [], "npm test");
    expect(panelKey("2", withLabel, 5000, steps, 1000)).toEqual({ armed: true });
    expect(panelKey("2", withLabel, 5000, steps, 3500)).toEqual({ decide: "always" });
    expect(panelKey("2", withLabel, 5000, steps, 10_000)).toEqual({ armed: true });
    expect(panelKey("2", withLabel, 5000, steps, 12_501)).toEqual({ armed: true });
  });

  it("arms per request: a press on another request starts over", () => {
    const steps = new TwoStep(2500);
    expect(steps.press(1, 0)).toBe(false);
    expect(steps.press(2, 100)).toBe(false);
    expect(steps.press(2, 200)).toBe(true);
  });

  it("keeps each request's arrival from the first state that held it", () => {
    const clock = new ArrivalClock();
    clock.note([1], 1000);
    clock.note([1, 2], 1500);
    expect(clock.age(1, 2000)).toBe(1000);
    expect(clock.age(2, 2000)).toBe(500);
    clock.note([2], 2100);
    clock.note([1, 2], 2200);
    expect(clock.age(1, 2300)).toBe(100);
  });
});

describe("topbar", () => {
  it("counts awaiting work: held requests, questions, terminal waits and other PCs", () => {
    const list = [
      session("a", { status: "awaiting", pending: [req(1, 1), req(2, 2)] }),
      session("q", { status: "awaiting", question: questionRecord(5, 1) }),
      session("t", { status: "awaiting", terminalWait: true }),
      session("r", { status: "returned", unseen: true }),
      session("r2", { status: "returned", unseen: false }),
      session("i", { status: "injured" }),
      session("w", { status: "questing" }),
    ];
    const n = Object.fromEntries(countChips(list, 3).map((c) => [c.key, c.n]));
    expect(n).toEqual({ questing: 1, awaiting: 2 + 1 + 1 + 3, returned: 1, injured: 1 });
  });

  it.each([
    [79, ""],
    [79.9, ""],
    [80, "warn"],
    [94, "warn"],
    [95, "crit"],
    [100, "crit"],
  ])("a gauge at %d %% is '%s'", (pct, level) => {
    expect(gaugeLevel(pct)).toBe(level);
  });

  it("counts an expired window as 0 and reads the reset time", () => {
    const now = 1_800_000_000_000;
    expect(windowPct({ usedPct: 97, resetsAt: now - 1 }, now)).toBe(0);
    expect(windowPct({ usedPct: 97, resetsAt: (now + 60_000) / 1000 }, now)).toBe(97);
    expect(windowPct({ usedPct: null }, now)).toBeNull();
    expect(resetText(now + 2 * 3_600_000 + 5 * 60_000, now)).toBe("2:05");
    expect(resetText(now + 3 * 86_400_000 + 1000, now)).toBe("3일");
  });

  it.each([
    [null, "🔕"],
    [0, "🔕"],
    [1000 + 30 * 60_000, "🔕 30분"],
    [1000 + 86_400_000, "🔕 1440분"],
    [1000 + 86_400_001, "🔕 터미널만"],
  ])("quiet until %s reads %s", (until, text) => {
    expect(quietLabel(until, 1000)).toBe(text);
  });
});

describe("resume command", () => {
  it.each([
    ["codex", "abc-1", null, null, "codex resume abc-1"],
    ["claude", "abc-1", "기본", "/home/u/.claude", "claude --resume abc-1"],
    ["claude", "abc-1", null, null, "claude --resume abc-1"],
    ["claude", "abc-1", "work", "/home/u/.claude-work", "CLAUDE_CONFIG_DIR=/home/u/.claude-work claude --resume abc-1"],
    ["claude", "abc-1", "work", "/home/u/my claude", "CLAUDE_CONFIG_DIR='/home/u/my claude' claude --resume abc-1"],
    ["claude", "abc-1", "x", "/tmp/$(touch pwned)", "CLAUDE_CONFIG_DIR='/tmp/$(touch pwned)' claude --resume abc-1"],
    ["claude", "abc-1", "x", "/tmp/it's", "CLAUDE_CONFIG_DIR='/tmp/it'\\''s' claude --resume abc-1"],
    // Transcripts named like flags: the id can never become an option.
    ["claude", "--dangerously-skip-permissions", null, null, "claude --resume=--dangerously-skip-permissions"],
    ["claude", "-p x", "work", "/w", "CLAUDE_CONFIG_DIR=/w claude --resume='-p x'"],
    ["codex", "--yolo", null, null, "codex resume -- --yolo"],
    ["codex", "--dangerously-bypass-approvals-and-sandbox", null, null, "codex resume -- --dangerously-bypass-approvals-and-sandbox"],
  ])("%s %s (%s in %s)", (agent, id, account, dir, cmd) => {
    expect(resumeCommand(agent, id, account, dir)).toBe(cmd);
  });

  it("single-quotes anything the shell would read", () => {
    for (const bad of ["a b", "a;b", "`x`", "$HOME", "a\"b", "a\nb", ""]) expect(shellQuote(bad).startsWith("'")).toBe(true);
  });
});

describe("past conversations", () => {
  // Saturday 19 December 2026, 15:00 local time.
  const now = new Date(2026, 11, 19, 15, 0).getTime();
  const at = (d: number, h = 10) => new Date(2026, 11, d, h).getTime();
  const entry = (id: string, last: number, over: Partial<RecentEntry> = {}): RecentEntry => ({
    agent: "claude", id, cwd: `/w/${id}`, folder: id, title: `t-${id}`, account: null, first: last, last, prompts: 1, live: false, ...over,
  });

  it.each([
    [at(19, 0), "오늘"],
    [at(18, 23), "어제"],
    [at(18, 0), "어제"],
    [at(14, 0), "이번 주"],
    [at(13, 23), "그 전"],
  ])("%s falls under %s", (ts, group) => {
    expect(dayGroup(ts, now)).toBe(group);
  });

  it("shows the newest 15 past entries, live ones left out, and counts the rest", () => {
    const list = Array.from({ length: 20 }, (_, i) => entry(`e${i}`, at(19, 14) - i * 3_600_000 * 12));
    list.push(entry("live", at(19, 14), { live: true }));
    const v = pastView(list, "", false, now);
    expect(v.total).toBe(20);
    expect(v.hidden).toBe(5);
    const shown = v.groups.flatMap((g) => g.entries.map((e) => e.id));
    expect(shown).toHaveLength(15);
    expect(shown[0]).toBe("e0");
    expect(shown).not.toContain("live");
    expect(v.groups.map((g) => g.day)).toEqual(["오늘", "어제", "이번 주", "그 전"]);
    expect(pastView(list, "", true, now).hidden).toBe(0);
  });

  it("searches title, folder and path over every entry", () => {
    const list = Array.from({ length: 20 }, (_, i) => entry(`e${i}`, at(1) + i));
    list.push(entry("x", at(1), { title: "결제 정리", cwd: "/srv/shop", folder: "shop" }));
    expect(pastView(list, "결제", false, now).groups.flatMap((g) => g.entries).map((e) => e.id)).toEqual(["x"]);
    expect(pastView(list, "SRV/SHOP", false, now).groups.flatMap((g) => g.entries).map((e) => e.id)).toEqual(["x"]);
  });
});

describe("question answers", () => {
  const items = [
    { question: "어느 쪽?", header: "", multi: false, options: [{ label: "A", description: "" }, { label: "B", description: "" }] },
    { question: "무엇을?", header: "", multi: true, options: [{ label: "x", description: "" }, { label: "y", description: "" }] },
  ];

  it("holds back until every question has a pick or a free answer", () => {
    expect(collectAnswers(items, [new Set(["A"]), new Set()], ["", ""])).toBeNull();
    expect(collectAnswers(items, [new Set(["A"]), new Set()], ["", "  "])).toBeNull();
    expect(collectAnswers(items, [new Set(["A"]), new Set()], ["", "직접"])).toEqual({ "어느 쪽?": "A", "무엇을?": "직접" });
  });

  it("joins picks in option order and the free answer with ', '", () => {
    expect(collectAnswers(items, [new Set(["B"]), new Set(["y", "x"])], ["", "z"])).toEqual({ "어느 쪽?": "B", "무엇을?": "x, y, z" });
  });
});

describe("images", () => {
  it.each([
    ["image/png", 2000, 1000, 500_000, { keep: false, w: 1568, h: 784, first: "image/png" }],
    ["image/png", 1568, 900, 500_000, { keep: true }],
    ["image/jpeg", 800, 600, 3_500_001, { keep: false, w: 800, h: 600, first: "image/jpeg" }],
    ["image/bmp", 800, 600, 10_000, { keep: false, w: 800, h: 600, first: "image/jpeg" }],
    ["image/webp", 1000, 3000, 10_000, { keep: false, w: 523, h: 1568, first: "image/jpeg" }],
    ["image/gif", 100, 100, 10_000, { keep: true }],
  ])("%s %dx%d of %d bytes", (type, w, h, bytes, wanted) => {
    const want = wanted as { keep: boolean; w?: number; h?: number; first?: string };
    const plan = agentPlan(type, w, h, bytes);
    if (want.keep) {
      expect(plan.keep).toBe(true);
      return;
    }
    expect(plan.keep).toBe(false);
    if (plan.keep) return;
    expect([plan.w, plan.h]).toEqual([want.w, want.h]);
    expect(plan.steps.map((s) => `${s.type}@${s.quality}`)).toEqual([`${want.first}@0.9`, "image/jpeg@0.82"]);
  });

  it("fits another PC's images into 1280 px", () => {
    expect(fitSize(2000, 1000, 1280)).toEqual({ w: 1280, h: 640 });
    expect(fitSize(640, 480, 1280)).toEqual({ w: 640, h: 480 });
  });

  it("lists attached paths under the text for terminal sessions", () => {
    expect(attachmentText("봐 주세요", ["/a/b.txt", "/c.log"])).toBe("봐 주세요\n\n첨부 파일(읽어 주세요):\n- /a/b.txt\n- /c.log");
    expect(attachmentText("그냥", [])).toBe("그냥");
  });
});

describe("math spans", () => {
  const tok = "abcdef012345";
  const spans = (s: string) => extractMath(s, tok).math.map((m) => `${m.display ? "D" : "I"}:${m.tex}`);

  it.each([
    ["$x^2$ 입니다", ["I:x^2"]],
    ["식은 $$\\sum_i i$$ 이고", ["D:\\sum_i i"]],
    ["여러 줄\n$$\na+b\n$$\n끝", ["D:a+b"]],
    ["\\(a\\) 와 \\[b\\]", ["I:a", "D:b"]],
    ["$5 and $10", []],
    ["가격은 $5 이고 $10 이에요", []],
    ["`$x$` 는 코드", []],
    ["```\n$$y$$\n```", []],
    ["a$b$ 붙음", []],
    ["$x$y 뒤에 글자", []],
    ["\\$x$ 이스케이프", []],
    ["$ x$ 앞 공백", []],
    ["$x\ny$ 줄바꿈", []],
    ["$a$ 와 $b$", ["I:a", "I:b"]],
  ])("%j", (src, want) => {
    expect(spans(src)).toEqual(want);
  });

  it("puts code back unchanged and leaves only placeholders for math", () => {
    const r = extractMath("`$a$` 와 $b$", tok);
    expect(r.text).toBe(`\`$a$\` 와 MATH${tok}X0X`);
  });
});

describe("requests of other PCs", () => {
  it("takes only online members that may approve and are not this PC", () => {
    const ask = { rid: "r1", tool: "Bash", summary: "ls", session: "s", since: 2 };
    const view = {
      members: [
        { pk: "m1", pc: "노트북", online: true, canApprove: true, asks: [ask] },
        { pk: "m2", pc: "꺼진 PC", online: false, canApprove: true, asks: [ask] },
        { pk: "m3", pc: "남의 PC", online: true, canApprove: false, asks: [ask] },
        { pk: "me", pc: "이 PC", online: true, canApprove: true, self: true, asks: [ask] },
        { pk: "m4", pc: "위조", online: true, canApprove: true, trust: "forged", asks: [ask] },
      ],
    };
    expect(readRemoteAsks(view).map((a) => `${a.member}:${a.pc}`)).toEqual(["m1:노트북"]);
    expect(readRemoteAsks(null)).toEqual([]);
    expect(readRemoteAsks({ members: "x" })).toEqual([]);
  });

  it("names a member of the team view by its id, which team_decide takes, not by its key", () => {
    const ask = { rid: "r1", tool: "Bash", summary: "ls", session: "s", since: 2 };
    const view = { members: [{ member: "a1b2", pk: "S2V5", name: "작업 PC", machine: "ws-1", online: true, trust: "ok", canApprove: true, asks: [ask] }] };
    expect(readRemoteAsks(view).map((a) => `${a.member}:${a.pc}`)).toEqual(["a1b2:작업 PC"]);
  });
});
