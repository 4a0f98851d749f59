// The shell's own rules that need no page: toast timing, ranks by level,
// particles after a term, the quit dialog's lines and the server banner text.
import { describe, expect, it } from "vitest";
import { toastDuration } from "../src/toast";
import { rankFor } from "../src/views/topbar";
import { particle, pickTheme } from "../src/terms";
import { quitLines } from "../src/views/quit";
import { serverErrorText } from "../src/views/banner";
import { eventKey, E } from "../src/contract";

describe("shell rules", () => {
  it("keeps a toast max(3.2 s, 60 ms a character), 90 ms for errors, at most 10 s", () => {
    expect(toastDuration("짧음", false)).toBe(3200);
    expect(toastDuration("x".repeat(100), false)).toBe(6000);
    expect(toastDuration("x".repeat(100), true)).toBe(9000);
    expect(toastDuration("x".repeat(1000), true)).toBe(10000);
  });

  it("names the highest rank not above the level", () => {
    const rows: [number, string, string][] = [
      [1, "견습 모험가", "종9품 참봉"], [4, "견습 모험가", "종9품 참봉"], [5, "정식 모험가", "정7품 주부"],
      [14, "숙련 모험가", "정5품 정랑"], [15, "베테랑", "정3품 참의"], [29, "영웅", "정2품 판서"], [30, "전설", "정1품 정승"],
      [0, "견습 모험가", "종9품 참봉"],
    ];
    for (const [level, hall, court] of rows) {
      expect(rankFor(level, false)).toBe(hall);
      expect(rankFor(level, true)).toBe(court);
    }
  });

  it("picks the particle by the term's last syllable", () => {
    expect(particle("결재 장부", "은", "는")).toBe("는");
    expect(particle("길드 홀", "을", "를")).toBe("을");
    expect(particle("Velmora", "이", "가")).toBe("가");
  });

  it("falls back to the guild hall for an unknown theme id", () => {
    expect(pickTheme("joseon-court").id).toBe("joseon-court");
    expect(pickTheme("nope").id).toBe("fantasy-rozid");
    expect(pickTheme(undefined).id).toBe("fantasy-rozid");
  });

  it("lists what closes on quit", () => {
    expect(quitLines({ open: 2, busy: 1, waits: 3 })).toEqual([
      "열린 대화·터미널 2개가 닫혀요(일하는 중 1)",
      "기다리는 결재 요청 3개는 터미널에서 다시 물어요",
    ]);
    expect(quitLines({ open: 0, busy: 0, waits: 0 })).toEqual([]);
  });

  it("writes the server banner around the error text", () => {
    expect(serverErrorText("포트 47821~47840 를 열 수 없어요")).toBe(
      "⚠ 결재를 받는 곳을 열지 못했어요 — 포트 47821~47840 를 열 수 없어요. 다른 프로그램이 같은 포트를 쓰는지 확인한 뒤 다시 시도해 주세요(그동안 결재는 터미널에서 물어요)",
    );
  });

  it("maps event names onto their short keys", () => {
    expect(eventKey("rozid://server-error")).toBe("serverError");
    expect(eventKey("chat://changed")).toBe("chatChanged");
    expect(eventKey("term://data")).toBe("termData");
    expect(E.confirmQuit).toBe("rozid://confirm-quit");
  });
});
