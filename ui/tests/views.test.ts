// Rules of the conversation window, the graph, the folder lists and the
// terminal's fit that need no page: which sent messages the record already
// holds, node texts without Markdown marks, paths cut at their start, and the
// size a screen of measured cells asks for.
import { describe, expect, it } from "vitest";
import { unconfirmed, workingText, type Echo } from "../src/views/convo_state";
import { plainText } from "../src/views/graph";
import { folderLabel } from "../src/views/roster_text";
import { fitSize, panelSize } from "../src/views/term_model";
import type { TranscriptMessage } from "../src/types";

const msg = (role: string, text: string, ts: number, kind = "text"): TranscriptMessage => ({ role, kind, text, tool: null, ts, error: false });
const echo = (id: number, text: string, at: number, seen = 0): Echo => ({ id, text, at, seen });

describe("sent messages and the record", () => {
  const t0 = 1_700_000_000_000;

  it.each([
    ["the user's line after the send takes its echo", [msg("user", "안녕하세요", t0 + 400)], []],
    ["a line from before the send does not", [msg("user", "안녕하세요", t0 - 60_000)], [1]],
    ["the agent's words of the same text do not", [msg("assistant", "안녕하세요", t0 + 400)], [1]],
    ["a tool result of the same text does not", [msg("user", "안녕하세요", t0 + 400, "result")], [1]],
    ["the record's own additions after the text (attached files) still match", [msg("user", "안녕하세요\n\n첨부 파일:\n- /tmp/a", t0 + 400)], []],
    ["white space laid out differently still matches", [msg("user", "  안녕하세요  ", t0 + 400)], []],
  ])("%s", (_label, messages, left) => {
    expect(unconfirmed([echo(1, "안녕하세요", t0)], messages).map((e) => e.id)).toEqual(left);
  });

  it("takes one record line for one echo, in the order they were sent", () => {
    const sent = [echo(1, "네", t0), echo(2, "네", t0 + 10)];
    expect(unconfirmed(sent, [msg("user", "네", t0 + 500)]).map((e) => e.id)).toEqual([2]);
    expect(unconfirmed(sent, [msg("user", "네", t0 + 500), msg("user", "네", t0 + 900)])).toEqual([]);
  });

  it("counts a line without a time as new only beyond what the record held at the send", () => {
    const record = [msg("user", "다시", 0), msg("assistant", "네", 0)];
    expect(unconfirmed([echo(1, "다시", t0, 2)], record).map((e) => e.id)).toEqual([1]);
    expect(unconfirmed([echo(1, "다시", t0, 2)], [...record, msg("user", "다시", 0)])).toEqual([]);
  });

  it("says what the chat does, else that it works", () => {
    expect(workingText("Bash 실행 중")).toBe("Bash 실행 중…");
    expect(workingText(null)).toBe("일하는 중…");
    expect(workingText("  ")).toBe("일하는 중…");
  });
});

describe("graph node texts", () => {
  it.each([
    ["## 계획\n**먼저** 테스트를 `npm test` 로 돌려요", "계획 먼저 테스트를 npm test 로 돌려요"],
    ["- [x] 끝난 일\n- 남은 일\n1. 첫째", "끝난 일 남은 일 첫째"],
    ["> 인용된 [문서](https://example.com) 와 ![그림](a.png)", "인용된 문서 와 그림"],
    ["```ts\nconst a = 1;\n```", "const a = 1;"],
    ["~~지운 말~~ 과 *기울임* 과 __굵게__", "지운 말 과 기울임 과 굵게"],
    ["snake_case_name 과 a * b * c 는 그대로", "snake_case_name 과 a * b * c 는 그대로"],
    ["가격 #3 과 이슈 #12", "가격 #3 과 이슈 #12"],
  ])("%j → %j", (md, plain) => {
    expect(plainText(md)).toBe(plain);
  });
});

describe("folder labels", () => {
  it.each([
    ["/home/dev/app", "/home/dev/app"],
    ["/home/dev/work/clients/acme/frontend-dashboard", "…/clients/acme/frontend-dashboard"],
    ["/srv/a/" + "폴더".repeat(30), "…" + "폴더".repeat(30).slice(-33)],
  ])("%s", (path, label) => {
    const got = folderLabel(path);
    expect(got).toBe(label);
    expect(Array.from(got).length).toBeLessThanOrEqual(34);
    expect(path.endsWith(got.replace(/^…/, ""))).toBe(true);
  });
});

describe("terminal size", () => {
  it.each([
    ["the estimate until a screen is drawn", [1000, 600, 0, 0], panelSize(1000, 600)],
    ["whole cells of the drawn font inside the padding", [1000, 600, 6.5, 19], { cols: 151, rows: 31 }],
    ["never below 40 × 10", [200, 100, 6.5, 19], { cols: 40, rows: 10 }],
  ] as const)("%s", (_label, [w, h, cw, ch], want) => {
    expect(fitSize(w, h, cw, ch)).toEqual(want);
  });
});
