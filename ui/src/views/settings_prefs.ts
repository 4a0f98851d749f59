// The settings' preference sections: approvals and notifications, the
// monthly budget and the view; then the product account, the updates and the
// privacy note.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { el } from "../dom";
import { t } from "../terms";
import type { Prefs, UpdateStatus } from "../types";
import { pressTwice } from "./press";
import { busy, button, choice, listenWhileOpen, note, row, section, setPrefs, succeeded, toggle } from "./settings_parts";

const hm = (m: number) => `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;

// The offered quiet windows as [start, end] minutes after midnight; a stored
// window that is none of them is offered too, as it stands.
export function quietOptions(stored: number[]): [string, string][] {
  const windows: [number, number][] = [
    [22 * 60, 8 * 60],
    [23 * 60, 7 * 60],
    [0, 9 * 60],
    [21 * 60, 9 * 60],
  ];
  const opts: [string, string][] = [["", "끔"], ...windows.map(([a, b]): [string, string] => [`${a}-${b}`, `${hm(a)} ~ ${hm(b)}`])];
  if (stored.length === 2) {
    const key = `${stored[0]}-${stored[1]}`;
    if (!opts.some(([k]) => k === key)) opts.push([key, `${hm(stored[0]!)} ~ ${hm(stored[1]!)}`]);
  }
  return opts;
}

export function notifySection(bridge: Bridge, p: Prefs): HTMLElement {
  const quietKey = p.quietHours.length === 2 ? `${p.quietHours[0]}-${p.quietHours[1]}` : "";
  return section(
    "notify",
    `${t("approve")}·알림`,
    toggle("기다리는 요청을 알림으로 알려 주기", p.notify, (on) => setPrefs(bridge, { notify: on }), "notify"),
    toggle("차례가 끝나면 알려 주기", p.notifyDone, (on) => setPrefs(bridge, { notifyDone: on }), "notifyDone"),
    toggle(`새 ${t("request")}${t("request").endsWith("요청") ? "이" : ""} 오면 창 띄우기`, p.posterAuto, (on) => setPrefs(bridge, { posterAuto: on }), "posterAuto"),
    choice("조용한 시간", quietOptions(p.quietHours), quietKey, (k) => setPrefs(bridge, { quietHours: k ? k.split("-").map(Number) : [] }), "quietHours"),
    choice(
      "Codex 터미널·하위 에이전트 요청을 기다릴 시간",
      [
        [0, "답할 때까지"],
        [20, "20초"],
        [60, "1분"],
        [300, "5분"],
        [600, "10분"],
      ],
      [0, 20, 60, 300, 600].includes(p.waitSecs) ? p.waitSecs : 600,
      (v) => setPrefs(bridge, { waitSecs: v }),
      "waitSecs",
    ),
    choice(
      "쉬는 터미널 세션 재우기",
      [
        [0, "끔"],
        [15, "15분 뒤"],
        [30, "30분 뒤"],
        [60, "1시간 뒤"],
        [120, "2시간 뒤"],
      ],
      [0, 15, 30, 60, 120].includes(p.sleepIdleMin) ? p.sleepIdleMin : 0,
      (v) => setPrefs(bridge, { sleepIdleMin: v }),
      "sleepIdleMin",
    ),
  );
}

export function budgetSection(bridge: Bridge, p: Prefs): HTMLElement {
  const input = el("input", { type: "number", name: "budgetKrw", min: 0, step: 10000, value: p.budgetKrw, "aria-label": "한 달 예산(원)" });
  const save = () => {
    const n = Math.max(0, Math.round(Number(input.value) / 10000) * 10000);
    if (!Number.isFinite(n)) return;
    input.value = String(n);
    void setPrefs(bridge, { budgetKrw: n });
  };
  input.addEventListener("change", save);
  return section("budget", `${t("vault")} 예산`, row(el("label", {}, "한 달 ", input, " 원")), note("0 이면 예산을 쓰지 않아요. 80 %와 100 %에서 알려 드려요."));
}

export function viewSection(bridge: Bridge, p: Prefs, redraw: (p: Prefs) => void): HTMLElement {
  const set = async (patch: Parameters<typeof setPrefs>[1]) => {
    const next = await setPrefs(bridge, patch);
    if (next) redraw(next);
  };
  return section(
    "view",
    "보기 편하게",
    choice(
      "글자 크기",
      [
        [1, "보통"],
        [1.15, "크게"],
        [1.3, "아주 크게"],
      ],
      [1, 1.15, 1.3].includes(p.uiScale) ? p.uiScale : 1,
      (v) => set({ uiScale: v }),
      "uiScale",
    ),
    choice(
      "움직임",
      [
        ["auto", "시스템 설정대로"],
        ["full", "모두"],
        ["calm", "차분하게"],
      ],
      p.motion,
      (v) => set({ motion: v as "auto" | "full" | "calm" }),
      "motion",
    ),
    choice(
      "모양",
      [
        ["game", "게임처럼"],
        ["soft", "부드럽게"],
      ],
      p.look,
      (v) => set({ look: v as "game" | "soft" }),
      "look",
    ),
    row(
      button("눈 편하게 한 번에", () => set({ uiScale: 1.15, motion: "calm", look: "soft" })),
      button("처음대로", () => set({ uiScale: 1, motion: "auto", look: "game" })),
    ),
  );
}

// The product account: linking by a device code that the user confirms in a
// browser, until the account event says how it ended or the code expires.
export function accountSection(bridge: Bridge, linked: boolean | null): HTMLElement {
  const box = section("account", "벨모라 계정");
  const state = note(linked === null ? "연결 상태를 알 수 없어요" : linked ? "이 PC는 계정에 연결돼 있어요" : "이 PC는 아직 계정에 연결되지 않았어요");
  const actions = row();
  const pending = el("div", { class: "link-code", hidden: true });
  box.append(state, pending, actions);
  let stop: (() => void) | null = null;
  const end = (text: string, nowLinked: boolean | null) => {
    stop?.();
    stop = null;
    pending.hidden = true;
    pending.replaceChildren();
    state.textContent = text;
    draw(nowLinked);
  };
  const draw = (isLinked: boolean | null) => {
    actions.replaceChildren();
    const link = button(isLinked ? "다시 연결" : "이 PC 연결하기", async () => {
      const code = await busy(link, () => bridge.invoke(C.account_link));
      if (!code) return;
      const secs = code.expiresIn > 0 ? Math.max(60, code.expiresIn) : 600;
      const expires = Date.now() + secs * 1000;
      const left = el("span", { class: "muted" });
      const tick = () => {
        if (!box.isConnected) return end("", isLinked);
        const s = Math.max(0, Math.round((expires - Date.now()) / 1000));
        left.textContent = ` · ${Math.floor(s / 60)}분 ${s % 60}초 남음`;
        if (s === 0) end("코드가 지났어요 — 다시 눌러 주세요", isLinked);
      };
      const timer = setInterval(tick, 1000);
      stop = () => clearInterval(timer);
      tick();
      pending.replaceChildren(
        el("p", {}, "브라우저에서 이 코드를 넣어 주세요: ", el("strong", { class: "user-code" }, code.userCode), left),
        el("p", { class: "muted verify-url" }, code.verifyUrl),
        row(
          button("브라우저 다시 열기", () => bridge.invoke(C.open_url, { url: code.verifyUrl }).catch(() => {})),
          button("그만두기", () => {
            void bridge.invoke(C.account_unlink).catch(() => {});
            end("연결을 그만뒀어요", false);
          }),
        ),
      );
      pending.hidden = false;
    });
    actions.append(link);
    if (isLinked) {
      const unlink = el("button", { type: "button", class: "danger" }, "연결 끊기");
      pressTwice(unlink, 4000, async () => {
        if (await succeeded(unlink, () => bridge.invoke(C.account_unlink))) end("계정 연결을 끊었어요", false);
      }, "한 번 더 누르면 끊어요");
      actions.append(unlink);
    }
  };
  draw(linked);
  listenWhileOpen(bridge, E.account, (p) => {
    if (pending.hidden) return;
    if (p === null) end("이 PC를 계정에 연결했어요", true);
    else end(String(p), linked);
  });
  return box;
}

export function updateState(u: UpdateStatus): string {
  if (u.checking) return "확인하는 중";
  if (u.error) return u.error;
  if (u.ready) return `${u.available ?? "새 판"} 받아 둠 — 다시 시작하면 바뀌어요`;
  if (u.available) return `${u.available} 나옴`;
  return u.checked > 0 ? "최신이에요" : "아직 확인하지 않았어요";
}

export function updateSection(bridge: Bridge, u: UpdateStatus | null): HTMLElement {
  const content = el("div", { class: "update-state" });
  const box = section("update", "업데이트", content);
  const draw = (s: UpdateStatus) => {
    const check = button("지금 확인", async () => {
      const next = await busy(check, () => bridge.invoke(C.update_check));
      if (next) draw(next);
    });
    const restart = s.ready ? button("다시 시작해서 업데이트", () => bridge.invoke(C.update_install).catch(() => {})) : null;
    content.replaceChildren(note(`지금 ${s.current} · ${updateState(s)}`, s.error ? "error" : ""));
    if (s.managed) content.append(note("이 설치는 패키지 관리자가 업데이트해요"));
    content.append(
      row(check, restart),
      toggle("새 판을 알아서 받아 두기", s.auto, async (on) => {
        const next = await busy(null, () => bridge.invoke(C.update_auto, { on }));
        if (next) draw(next);
      }, "updateAuto"),
    );
  };
  if (u) draw(u);
  else content.append(note("업데이트 상태를 읽지 못했어요"));
  listenWhileOpen(bridge, E.update, (s) => draw(s as UpdateStatus));
  return box;
}

export function privacySection(): HTMLElement {
  return section(
    "privacy",
    "개인정보",
    note("코드와 대화는 이 PC에만 있어요. 쓰임 통계는 보내지 않아요.", ""),
    note(
      "밖으로 나가는 것은 이것뿐이에요: 시작할 때와 여섯 시간마다 업데이트 확인, 하루 한 번 환율 조회, 폰을 연결했을 때 릴레이와 폰의 푸시 서비스, 팀을 켰을 때 릴레이, 작업 보드를 열 때 gh, 작업실에서 MCP 서버를 시험하거나 저장할 때 claude 명령.",
    ),
  );
}
