// The first-steps tutorial: a card that walks through the app, pointing at
// the part it talks about. Steps that have nothing to do are skipped; the
// choices and the step are kept in "velmora.tutorial", so a closed window
// resumes where it was, and closing the tutorial marks the guide as seen.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { el } from "../dom";
import { onPage, sendPage } from "../page_events";
import { t } from "../terms";
import { applyPrefs } from "../layout";
import { agentReady, codexNeedsTrust, connectable, connectAll, readReadiness, type AgentReadiness } from "./guide";
import { connectionTest } from "./settings_agents";
import { button, note, row } from "./settings_parts";

export const TUTORIAL_KEY = "velmora.tutorial";
export const STEPS = ["hello", "agents", "surfaces", "ready", "connect", "codex-trust", "practice", "meet", "tour", "done"] as const;
export type Step = (typeof STEPS)[number];

export interface TutorialState {
  agents: string[];
  surfaces: string[];
  step: Step;
}

export function loadTutorial(): TutorialState {
  const fallback: TutorialState = { agents: ["claude"], surfaces: ["chat"], step: "hello" };
  try {
    const raw = JSON.parse(localStorage.getItem(TUTORIAL_KEY) ?? "null") as Partial<TutorialState> | null;
    if (!raw || typeof raw !== "object") return fallback;
    const list = (v: unknown, d: string[]) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : d);
    return {
      agents: list(raw.agents, fallback.agents),
      surfaces: list(raw.surfaces, fallback.surfaces),
      step: STEPS.includes(raw.step as Step) ? (raw.step as Step) : "hello",
    };
  } catch {
    return fallback;
  }
}

function saveTutorial(s: TutorialState): void {
  try {
    localStorage.setItem(TUTORIAL_KEY, JSON.stringify(s));
  } catch {
    // A page without storage just starts again next time.
  }
}

// Whether a step has something to do for these choices and this machine.
export function stepApplies(step: Step, s: TutorialState, r: AgentReadiness): boolean {
  const claude = s.agents.includes("claude");
  const codex = s.agents.includes("codex");
  switch (step) {
    case "ready": {
      const missing = (v: string | null | undefined, login: boolean | null | undefined) => !v || login === false;
      return (claude && missing(r.cli?.claude, r.cli?.claudeLogin)) || (codex && missing(r.cli?.codex, r.cli?.codexLogin));
    }
    case "connect": {
      const c = connectable(r);
      return (claude && (c.hooks || c.statusline)) || (codex && c.codex);
    }
    case "codex-trust":
      return codex && codexNeedsTrust(r);
    case "practice":
      return claude && r.hooks?.installed === true;
    default:
      return true;
  }
}

// Where each step points.
const targets: Partial<Record<Step, string>> = {
  practice: "#approvals",
  meet: "#roster .new-quest",
  tour: "#topbar .tools",
  done: "#btn-help",
};

export function initTutorial(bridge: Bridge, prefsGuideSeen: boolean | undefined, welcomeOpen: boolean): void {
  const card = el("div", { id: "tutorial", class: "tutorial", role: "dialog", "aria-label": "첫걸음 튜토리얼", hidden: true });
  document.body.append(card);
  let state = loadTutorial();
  let ready: AgentReadiness = { cli: null, hooks: null, codex: null };
  let lit: Element | null = null;

  const point = (step: Step) => {
    lit?.classList.remove("tut-focus");
    lit = null;
    const sel = targets[step];
    const node = sel ? document.querySelector(sel) : null;
    if (node) {
      node.classList.add("tut-focus");
      node.scrollIntoView?.({ block: "nearest" });
      lit = node;
    }
  };

  const close = () => {
    card.hidden = true;
    document.body.classList.remove("tutorial-on");
    lit?.classList.remove("tut-focus");
    lit = null;
    bridge
      .invoke(C.set_prefs, { guideSeen: true })
      .then((p) => applyPrefs(p, bridge.live))
      .catch(() => {});
  };

  const go = (from: number, dir: 1 | -1) => {
    let i = from;
    while (i > 0 && i < STEPS.length - 1 && !stepApplies(STEPS[i]!, state, ready)) i += dir;
    state = { ...state, step: STEPS[Math.max(0, Math.min(STEPS.length - 1, i))]! };
    saveTutorial(state);
    draw();
  };

  const pick = (key: "agents" | "surfaces", options: [string, string][]) =>
    el(
      "div",
      { class: "tut-pick", role: "group" },
      ...options.map(([id, label]) => {
        const box = el("input", { type: "checkbox", name: `${key}-${id}` });
        box.checked = state[key].includes(id);
        box.addEventListener("change", () => {
          const set = new Set(state[key]);
          if (box.checked) set.add(id);
          else set.delete(id);
          state = { ...state, [key]: [...set] };
          saveTutorial(state);
        });
        return el("label", {}, box, ` ${label}`);
      }),
    );

  function body(step: Step): (Node | null)[] {
    switch (step) {
      case "hello":
        return [el("h3", {}, `${t("guide")}예요`), note(`에이전트가 묻는 것과 ${t("request")}을 ${t("app")}가 한곳에 모아 드려요. 몇 단계만 같이 해 봐요.`, "")];
      case "agents":
        return [el("h3", {}, "어떤 에이전트를 쓰세요?"), pick("agents", [["claude", "Claude Code"], ["codex", "Codex"]])];
      case "surfaces":
        return [el("h3", {}, "세션은 어디서 여세요?"), pick("surfaces", [["chat", "앱 안 대화창"], ["app", "앱 안 터미널"], ["wt", "바깥 터미널"]])];
      case "ready":
        return [el("h3", {}, "에이전트 준비"), note("설치나 로그인이 필요한 것이 있어요"), agentReady(ready, null), row(button("다시 보기", refresh))];
      case "connect": {
        const results = el("ul", { class: "connect-results", role: "status" });
        const b = button("한 번에 연결", async () => {
          b.disabled = true;
          results.replaceChildren(...(await connectAll(bridge, ready)).map((l) => el("li", {}, l)));
          ready = await readReadiness(bridge);
          b.disabled = false;
        });
        return [el("h3", {}, "한 번에 연결"), note("훅과 상태 줄을 놓아 요청이 이리로 오게 해요"), row(b), results];
      }
      case "codex-trust":
        return [el("h3", {}, "Codex 에서 '모두 신뢰'"), note("Codex 를 열어 /hooks 를 적고 벨모라 훅을 ‘모두 신뢰’로 골라 주세요")];
      case "practice":
        return [el("h3", {}, "연습해 봐요"), note(`시험 ${t("request")}이 오면 ${t("approve")}이나 ${t("deny")}을 눌러 보세요`), row(button(`시험 ${t("request")} 보내기`, () => connectionTest(bridge, null)))];
      case "meet":
        return [el("h3", {}, "세션 열기"), note(`“+ ${t("newQuest")}”으로 폴더를 골라 세션을 열어요`)];
      case "tour":
        return [el("h3", {}, "둘러보기"), note(`위쪽 단추로 ${t("ledger")}, 일지, 작업실, 설정을 열어요. ?는 언제든 시작 안내예요`)];
      case "done":
        return [
          el("h3", {}, "준비 끝!"),
          note("이제 에이전트가 물으면 여기로 와요"),
          row(button("시작 안내 열기", () => {
            close();
            sendPage("guide");
          })),
        ];
    }
  }

  function draw(): void {
    const i = STEPS.indexOf(state.step);
    card.dataset.step = state.step;
    const prev = button("이전", () => go(i - 1, -1));
    prev.disabled = i === 0;
    const next = state.step === "done" ? button("마치기", close) : button("다음", () => go(i + 1, 1));
    card.replaceChildren(
      el("div", { class: "tut-head" }, el("strong", {}, "첫걸음 튜토리얼"), button("✕", close, "tut-close")),
      ...body(state.step).filter((n): n is Node => n !== null),
      el("div", { class: "actions" }, prev, next),
    );
    point(state.step);
    next.focus();
  }

  async function refresh(): Promise<void> {
    ready = await readReadiness(bridge);
    if (!card.hidden) draw();
  }

  async function open(resume: boolean): Promise<void> {
    state = loadTutorial();
    if (!resume) state = { ...state, step: "hello" };
    card.hidden = false;
    document.body.classList.add("tutorial-on");
    draw();
    await refresh();
  }

  card.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      ev.preventDefault();
      close();
    }
  });
  onPage("tutorial", (d) => void open(d?.resume === true));
  if (prefsGuideSeen === false && !welcomeOpen) void open(true);
}
