// The header: list toggle, title, demo badge, status counts, level chip and the
// tool buttons. Tools whose views have not arrived stay disabled.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { onPage } from "../page_events";
import { byId, clear, el } from "../dom";
import { t, type TermKey } from "../terms";
import { sessions, watchState } from "../store";
import { terminalWaits } from "../waiting";
import type { Session } from "../types";

// The chips: questing, awaiting (with the requests held here, the sessions
// waiting in their terminal and the requests of other PCs), returned and not
// yet seen, injured.
export function countChips(list: Session[], remoteAsks = 0): { key: TermKey; n: number }[] {
  const held = list.reduce((n, s) => n + (s.pending ?? []).length, 0);
  const questions = list.filter((s) => s.question && typeof s.question.reqId === "number").length;
  const awaitingOnly = list.filter(
    (s) => s.status === "awaiting" && (s.pending ?? []).length === 0 && !(s.question && typeof s.question.reqId === "number") && !s.terminalWait,
  ).length;
  return [
    { key: "questing" as TermKey, n: list.filter((s) => s.status === "questing").length },
    { key: "awaiting" as TermKey, n: held + questions + terminalWaits(list).length + remoteAsks + awaitingOnly },
    { key: "returned" as TermKey, n: list.filter((s) => s.status === "returned" && s.unseen).length },
    { key: "injured" as TermKey, n: list.filter((s) => s.status === "injured").length },
  ];
}

let remoteCount = 0;

export function renderCounts(): void {
  const box = byId("counts");
  const paint = (list: Session[]) => {
    clear(box);
    for (const { key, n } of countChips(list, remoteCount)) {
      if (n === 0) continue;
      box.appendChild(el("span", { class: `chip st-${key}` }, `${t(key)} ${n}`));
    }
  };
  watchState(paint);
  onPage("remoteCount", (n) => {
    remoteCount = Number(n) || 0;
    paint(sessions());
  });
}

export function rankFor(level: number, court: boolean): string {
  const steps: [number, string, string][] = [
    [30, "전설", "정1품 정승"], [20, "영웅", "정2품 판서"], [15, "베테랑", "정3품 참의"],
    [10, "숙련 모험가", "정5품 정랑"], [5, "정식 모험가", "정7품 주부"], [1, "견습 모험가", "종9품 참봉"],
  ];
  const hit = steps.find(([min]) => level >= min) ?? steps[steps.length - 1]!;
  return court ? hit[2] : hit[1];
}

export function startLevelChip(bridge: Bridge): void {
  const chip = byId("lv-chip");
  const load = () =>
    bridge
      .invoke(C.get_diary)
      .then((d) => {
        const court = document.documentElement.dataset.theme === "joseon-court";
        chip.textContent = `Lv ${d.level} 🔥${d.streak}`;
        chip.classList.toggle("cold", !d.todayActive);
        chip.title = `원정 일지 — ${rankFor(d.level, court)} · XP ${d.xp} · 연속 ${d.streak}일(최고 ${d.bestStreak}일)` + (d.todayActive ? "" : " · 오늘은 아직");
        chip.hidden = false;
      })
      .catch(() => {
        chip.hidden = true;
      });
  setTimeout(() => {
    void load();
    setInterval(load, 600_000);
  }, 4000);
}

export function initTopbar(bridge: Bridge): void {
  byId("demo").hidden = bridge.live;
  byId("btn-roster").addEventListener("click", () => document.body.classList.toggle("roster-off"));
  renderCounts();
}
