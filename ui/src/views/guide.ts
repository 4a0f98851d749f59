// The start guide behind "?": what the topbar's buttons do, then getting the
// agents ready, connecting everything at once, Codex's trust, and the
// connection test.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { append, el } from "../dom";
import { onPage, sendPage } from "../page_events";
import { t } from "../terms";
import { errorText } from "../toast";
import type { CliStatus, CodexStatus, HookStatus } from "../types";
import { connectionTest } from "./settings_agents";
import { button, note, row, section } from "./settings_parts";

export interface AgentReadiness {
  cli: CliStatus | null;
  hooks: HookStatus | null;
  codex: CodexStatus | null;
}

export async function readReadiness(bridge: Bridge): Promise<AgentReadiness> {
  const [cli, hooks, codex] = await Promise.all([
    bridge.invoke(C.cli_status).catch(() => null),
    bridge.invoke(C.hook_status).catch(() => null),
    bridge.invoke(C.codex_status).catch(() => null),
  ]);
  return { cli, hooks, codex };
}

// What "한 번에 연결" would still change.
export function connectable(r: AgentReadiness): { hooks: boolean; statusline: boolean; codex: boolean } {
  return {
    hooks: r.hooks !== null && !r.hooks.installed,
    statusline: r.hooks !== null && r.hooks.statusline === "none",
    codex: r.codex !== null && r.codex.found && (!r.codex.installed || !r.codex.current),
  };
}

export const codexNeedsTrust = (r: AgentReadiness) => r.codex !== null && r.codex.installed && !r.codex.trustRecorded;

export function topbarHelp(): HTMLElement {
  const items: [string, string][] = [
    ["☰", "세션 목록 켜고 끄기"],
    ["🔕", "방해 금지"],
    ["👥", "팀·여러 PC"],
    ["🗂", "일지(타임라인·작업 보드·원정 일지)"],
    ["🧩", "작업실(하위 에이전트·스킬·MCP 서버)"],
    ["⌨", "앱 안 터미널"],
    ["📒", t("ledger")],
    ["▭", "작은 창"],
    ["📌", "항상 위"],
    ["⚙", "설정"],
    ["?", "이 안내"],
  ];
  return el("dl", { class: "topbar-help" }, ...items.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)]));
}

// Opens a terminal of the panel for an install or a login, out of the way of
// the dialog that asked for it.
export function agentTerminal(kind: string, home: string, dialog: HTMLDialogElement | null): void {
  dialog?.close();
  sendPage("term", { open: { cwd: home, kind } });
}

export function agentReady(r: AgentReadiness, dialog: HTMLDialogElement | null): HTMLElement {
  const home = r.cli?.home ?? "";
  const line = (name: string, version: string | null | undefined, login: boolean | null | undefined, install: string, loginKind: string) =>
    el(
      "li",
      { class: "agent-ready", "data-agent": name },
      `${name}: `,
      version ? `${version}${login === false ? " · 로그인 안 됨" : ""}` : "설치 안 됨",
      " ",
      !version ? button("설치", () => agentTerminal(install, home, dialog)) : login === false ? button("로그인", () => agentTerminal(loginKind, home, dialog)) : null,
    );
  return el(
    "ul",
    { class: "agents" },
    line("Claude Code", r.cli?.claude, r.cli?.claudeLogin, "install-claude", "login-claude"),
    line("Codex", r.cli?.codex, r.cli?.codexLogin, "install-codex", "login-codex"),
  );
}

// Installs what is missing: the hooks, the status line and, when Codex is
// there, its connection; says the result of each part.
export async function connectAll(bridge: Bridge, r: AgentReadiness): Promise<string[]> {
  const out: string[] = [];
  const part = async (name: string, run: () => Promise<string>) => {
    try {
      out.push(`${name}: ${await run()}`);
    } catch (err) {
      out.push(`${name}: ${errorText(err)}`);
    }
  };
  await part("Claude Code 훅", async () => ((await bridge.invoke(C.install_hooks)).installed ? "됐어요" : "안 됐어요"));
  await part("상태 줄", async () => {
    const h = await bridge.invoke(C.install_statusline);
    return h.statusline === "ours" ? "됐어요" : h.statusline === "foreign" ? "다른 상태 줄이 있어 그대로 뒀어요" : "안 됐어요";
  });
  if (r.codex?.found) {
    await part("Codex", async () => {
      const s = await bridge.invoke(C.codex_connect);
      return s.error ?? (s.installed ? "됐어요" : "안 됐어요");
    });
  }
  return out;
}

export function initGuide(bridge: Bridge): void {
  const dialog = el("dialog", { id: "guide", class: "modal guide" });
  document.body.append(dialog);

  async function open(): Promise<void> {
    const close = button("닫기", () => dialog.close());
    const tutorial = button("첫걸음 튜토리얼", () => {
      dialog.close();
      sendPage("tutorial", { resume: false });
    });
    dialog.replaceChildren(el("h2", {}, "시작 안내"), topbarHelp(), note("불러오는 중…"), el("div", { class: "actions" }, tutorial, close));
    if (!dialog.open) dialog.showModal();
    const r = await readReadiness(bridge);
    if (!dialog.open) return;
    const results = el("ul", { class: "connect-results", role: "status" });
    const connect = button("한 번에 연결", async () => {
      connect.disabled = true;
      results.replaceChildren(el("li", {}, "연결하는 중…"));
      const lines = await connectAll(bridge, r);
      results.replaceChildren(...lines.map((l) => el("li", {}, l)));
      connect.disabled = false;
    });
    const body: (HTMLElement | null)[] = [
      section("ready", "① 에이전트 준비", agentReady(r, dialog)),
      section("connect", "② 한 번에 연결", note("Claude Code 훅, 상태 줄, Codex 연결을 한꺼번에 해요"), row(connect), results),
      codexNeedsTrust(r)
        ? section(
            "trust",
            "③ Codex 에서 '모두 신뢰'",
            note("Codex 를 열어 /hooks 를 적고 벨모라 훅을 ‘모두 신뢰’로 골라 주세요"),
            row(button("Codex 열어서 허락하기", () => agentTerminal("codex", r.cli?.home ?? "", dialog))),
          )
        : null,
      section("test", "연결 시험", note(`시험 ${t("request")}을 보내 ${t("approve")} 창이 뜨는지 봐요`), row(button("연결 시험", () => connectionTest(bridge, dialog)))),
    ];
    const box = el("div", { class: "guide-steps" });
    append(box, ...body);
    dialog.replaceChildren(el("h2", {}, "시작 안내"), topbarHelp(), box, el("div", { class: "actions" }, tutorial, close));
  }

  const help = document.getElementById("btn-help") as HTMLButtonElement | null;
  if (help) {
    help.disabled = false;
    help.addEventListener("click", () => void open());
  }
  onPage("guide", () => void open());
}
