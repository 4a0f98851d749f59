// The settings' agent sections: the Claude Code hooks per account and the
// connection test, the Claude accounts (setting folders), Codex and the
// status line that feeds the usage windows.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { append, clear, el } from "../dom";
import { sendPage } from "../page_events";
import { sessions } from "../store";
import { t } from "../terms";
import { errorText, showToast } from "../toast";
import type { CodexStatus, HookStatus } from "../types";
import { pressTwice } from "./press";
import { busy, button, note, row, section } from "./settings_parts";

export const TEST_SESSION = "sorvane-connection-test";

// The connection test: the dialog closes, the test request goes in, and
// 900 ms later its poster opens. The command answers only once the request
// is decided, with what the hook got back.
export function connectionTest(bridge: Bridge, dialog: HTMLDialogElement | null): void {
  dialog?.close();
  bridge
    .invoke(C.test_request)
    .then((outcome) => showToast(`연결 시험 — ${outcome}`))
    .catch((err) => showToast(errorText(err), true));
  setTimeout(() => {
    const s = sessions().find((x) => x.id === TEST_SESSION);
    const req = s?.pending[0];
    if (req) sendPage("poster", `r${req.reqId}`);
    else if (s?.question) sendPage("poster", `q${s.id}`);
  }, 900);
}

function accountLine(a: HookStatus["accounts"][number]): HTMLElement {
  const state = a.installed ? "연결됨" : "연결 안 됨";
  return el(
    "li",
    { class: `account${a.installed ? " on" : ""}`, "data-dir": a.dir },
    el("strong", {}, a.label),
    a.display && a.display !== a.label ? el("span", { class: "muted" }, ` ${a.display}`) : null,
    " · ",
    el("span", { class: "state" }, state),
    a.current ? el("span", { class: "chip" }, "지금 계정") : null,
    a.auto ? el("span", { class: "chip muted" }, "자동으로 찾음") : null,
  );
}

export function claudeSection(bridge: Bridge, dialog: HTMLDialogElement, h: HookStatus, redraw: (h: HookStatus) => void): HTMLElement {
  const install = button(h.installed ? "다시 설치" : "설치", async () => {
    const next = await busy(install, () => bridge.invoke(C.install_hooks));
    if (next) {
      showToast(next.installed ? "Claude Code 훅을 설치했어요" : next.error ?? "설치하지 못했어요", !next.installed);
      redraw(next);
    }
  });
  const test = button("연결 시험", () => connectionTest(bridge, dialog));
  const remove = el("button", { type: "button", class: "danger" }, "연결 해제");
  pressTwice(remove, 4000, async () => {
    const next = await busy(remove, () => bridge.invoke(C.remove_hooks));
    if (next) redraw(next);
  }, "한 번 더 누르면 풀어요");
  return section(
    "claude",
    "Claude Code 연결",
    note(h.installed ? "Claude Code 훅이 설치돼 있어요" : "Claude Code 훅이 아직 없어요 — 설치하면 요청이 여기로 와요", h.installed ? "" : "muted"),
    h.error ? note(h.error, "error") : null,
    h.accounts.length ? el("ul", { class: "accounts" }, ...h.accounts.map(accountLine)) : null,
    row(install, test, h.installed ? remove : null),
  );
}

export function accountsSection(bridge: Bridge, h: HookStatus, redraw: (h: HookStatus) => void): HTMLElement {
  const list = el("ul", { class: "accounts" });
  for (const a of h.accounts) {
    const li = accountLine(a);
    // Found accounts can only be hidden; added ones are removed.
    const b = el("button", { type: "button", class: "danger small" }, a.auto ? "숨기기" : "지우기");
    pressTwice(b, 4000, async () => {
      const next = await busy(b, () => bridge.invoke(C.remove_account, { dir: a.dir }));
      if (next) redraw(next);
    });
    li.append(" ", b);
    list.append(li);
  }
  const path = el("input", { type: "text", name: "account-dir", placeholder: "설정 폴더 경로 (예: ~/.claude-work)", "aria-label": "설정 폴더 경로" });
  const add = async (dir: string) => {
    if (!dir.trim()) return;
    const next = await busy(null, () => bridge.invoke(C.add_account, { dir: dir.trim() }));
    if (next) {
      path.value = "";
      redraw(next);
    }
  };
  path.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") void add(path.value);
  });
  const pick = button("폴더 고르기", async () => {
    const dir = await busy(pick, () => bridge.invoke(C.pick_folder, { title: "Claude 설정 폴더" }));
    if (dir) void add(dir);
    else if (dir === null && !bridge.live) showToast("여기서는 폴더 창을 열 수 없어요 — 경로를 붙여 넣어 주세요");
  });
  return section(
    "accounts",
    "Claude Code 계정(설정 폴더)",
    h.accounts.length ? list : note("아직 찾은 계정이 없어요"),
    row(pick, path, button("추가", () => add(path.value))),
  );
}

function codexState(s: CodexStatus): string {
  if (!s.found) return "Codex CLI가 이 PC에 없어요";
  if (!s.installed) return "아직 연결하지 않았어요";
  if (!s.current) return "연결이 옛날 것이에요 — 다시 연결해 주세요";
  if (!s.trustRecorded) return `연결했어요 · Codex에서 아직 믿지 않았어요 (${s.trusted}/${s.total})`;
  return `연결했어요 · 믿음 ${s.trusted}/${s.total}`;
}

export function codexSection(bridge: Bridge, dialog: HTMLDialogElement, s: CodexStatus | null, home: string, redraw: () => void): HTMLElement {
  if (!s) return section("codex", "Codex CLI", note("Codex 상태를 읽지 못했어요"));
  const openTerm = (kind: string) => {
    dialog.close();
    sendPage("term", { open: { cwd: home, kind } });
  };
  const act = (cmd: typeof C.codex_connect | typeof C.codex_disconnect, label: string, cls = "") => {
    const b = button(label, async () => {
      const next = await busy(b, () => bridge.invoke(cmd));
      if (next?.error) showToast(next.error, true);
      redraw();
    }, cls);
    return b;
  };
  const buttons = !s.found
    ? [button("Codex 설치", () => openTerm("install-codex"))]
    : [
        act(C.codex_connect, s.installed ? "다시 연결" : "연결"),
        s.installed ? act(C.codex_disconnect, "연결 끊기", "danger") : null,
        s.installed && !s.trustRecorded ? button("Codex 열어서 허락하기", () => openTerm("codex")) : null,
      ];
  return section(
    "codex",
    "Codex CLI",
    note(codexState(s), s.found ? "" : "muted"),
    s.error ? note(s.error, "error") : null,
    row(...buttons),
    s.installed && !s.trustRecorded
      ? el(
          "ol",
          { class: "steps" },
          el("li", {}, "“Codex 열어서 허락하기”로 Codex를 열어요"),
          el("li", {}, "입력 칸에 /hooks 라고 적고 Enter"),
          el("li", {}, "벨모라 훅 목록에서 ‘모두 신뢰’를 골라요"),
          el("li", {}, "Codex를 닫으면 여기 믿음 수가 채워져요"),
        )
      : null,
  );
}

export function staminaSection(bridge: Bridge, h: HookStatus, redraw: (h: HookStatus) => void): HTMLElement {
  const title = `${t("stamina")}(5시간·주간 한도)`;
  if (h.statusline === "foreign") {
    return section("stamina", title, note("다른 상태 줄이 이미 있어요 — 그대로 둘게요"));
  }
  const on = h.statusline === "ours";
  const b = button(on ? "상태 줄 끊기" : "상태 줄 연결", async () => {
    const next = await busy(b, () => bridge.invoke(on ? C.remove_statusline : C.install_statusline));
    if (next) redraw(next);
  }, on ? "danger" : "");
  return section("stamina", title, note(on ? "Claude Code 상태 줄로 한도를 받고 있어요" : "상태 줄을 연결하면 5시간·주간 한도를 보여 드려요"), row(b));
}

// Fills `box` with the four agent sections, and draws them again after a
// change answers with a new hook state.
export async function fillAgentSections(bridge: Bridge, dialog: HTMLDialogElement, box: HTMLElement, fresh: () => boolean): Promise<void> {
  const load = async () => {
    const [h, codex, cli] = await Promise.all([
      bridge.invoke(C.hook_status),
      bridge.invoke(C.codex_status).catch(() => null),
      bridge.invoke(C.cli_status).catch(() => null),
    ]);
    if (!fresh()) return;
    draw(h, codex, cli?.home ?? "");
  };
  const draw = (h: HookStatus, codex: CodexStatus | null, home: string) => {
    const again = (next: HookStatus) => draw(next, codex, home);
    clear(box);
    append(
      box,
      claudeSection(bridge, dialog, h, again),
      accountsSection(bridge, h, again),
      codexSection(bridge, dialog, codex, home, () => void load()),
      staminaSection(bridge, h, again),
    );
  };
  try {
    await load();
  } catch (err) {
    if (!fresh()) return;
    clear(box);
    box.append(section("claude", "Claude Code 연결", note(errorText(err), "error")));
  }
}
