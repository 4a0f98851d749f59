// The work journal's diary: level and experience, streaks, a heat map of the
// recent weeks, the nine achievements and the days, 30 more per press.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { append, clear, el } from "../dom";
import { t } from "../terms";
import { rankFor } from "./topbar";
import { DAY_PAGE, DIARY_LOCAL_NOTE, XP_RULE, achievements, duration, heatWeeks, type DiaryDay, type FullDiary } from "./work_rules";
import { Latest, button, painted, placeholder } from "./work_ui";
import type { WorkTabView } from "./work";

const HEAT_WEEKS = 20;

function heatMap(d: FullDiary): HTMLElement {
  const weeks = heatWeeks(d.days ?? [], new Date(), HEAT_WEEKS);
  const grid = el("div", { class: "heat", role: "img", "aria-label": `최근 ${HEAT_WEEKS}주 기록` });
  for (const week of weeks) {
    const col = el("div", { class: "heat-week" });
    for (const day of week) {
      col.append(day
        ? el("span", { class: `cell lv${day.level}`, "data-date": day.date, "data-level": day.level, title: `${day.date} · XP ${day.xp}` })
        : el("span", { class: "cell empty" }));
    }
    grid.append(col);
  }
  return el("div", { class: "heat-box" }, grid,
    el("div", { class: "heat-legend" }, "적음", ...[0, 1, 2, 3, 4].map((n) => el("span", { class: `cell lv${n}` })), "많음"));
}

function dayRow(day: DiaryDay): HTMLElement {
  const folders = (day.folders ?? []).slice(0, 4).map(([f]) => f).join(", ");
  return el("li", { class: "day", "data-date": day.date },
    el("span", { class: "date" }, day.date),
    el("span", { class: "xp" }, `XP ${day.xp}`),
    el("span", { class: "nums" }, `${duration(day.workMs)} · 말 ${day.prompts} · ${t("approve")}·${t("deny")} ${day.decisions} · 커밋 ${day.commits}`),
    folders ? el("span", { class: "folders" }, folders) : null,
    (day.titles ?? []).length ? el("span", { class: "titles" }, day.titles.slice(0, 3).join(" · ")) : null);
}

export function diaryTab(bridge: Bridge): WorkTabView {
  const root = el("section", { class: "work-tab diary", "data-tab": "diary" });
  const diary = new Latest<FullDiary>();
  let shownDays = DAY_PAGE;

  function repaint(): void {
    clear(root);
    if (placeholder(root, diary) || !diary.value) return;
    const d = diary.value;
    const court = document.documentElement.dataset.theme === "joseon-court";
    const from = d.levelFrom ?? 0;
    const to = d.levelTo ?? Math.max(d.xp, 1);
    const progress = Math.min(1, Math.max(0, (d.xp - from) / Math.max(1, to - from)));
    const meter = el("div", { class: "xp-meter", role: "progressbar", "aria-valuemin": from, "aria-valuemax": to, "aria-valuenow": d.xp });
    const fill = el("span", { class: "fill" });
    fill.style.width = `${(progress * 100).toFixed(1)}%`;
    meter.append(fill);
    const days = d.days ?? [];
    append(root,
      el("div", { class: "diary-head" },
        el("p", { class: "level" }, `Lv ${d.level} · ${rankFor(d.level, court)}`),
        el("p", { class: "xp" }, `XP ${d.xp} (다음 레벨까지 ${Math.max(0, to - d.xp)})`),
        meter,
        el("p", { class: "streak" }, `연속 ${d.streak}일 · 최고 ${d.bestStreak}일 · 나온 날 ${d.activeDays ?? 0}일${d.todayActive ? "" : " · 오늘은 아직"}`)),
      el("p", { class: "rule muted" }, XP_RULE.replace("{approve}", t("approve")), " ", DIARY_LOCAL_NOTE),
      heatMap(d),
      el("ul", { class: "achievements" }, ...achievements(d).map((a) => el("li", { class: a.got ? "got" : "not", title: a.got ? "이뤘어요" : "아직" }, `${a.got ? "★" : "☆"} ${a.label}`))),
      el("h3", {}, "날마다"),
      days.length ? el("ul", { class: "days" }, ...days.slice(0, shownDays).map(dayRow)) : el("p", { class: "muted" }, "아직 기록된 날이 없어요"),
      days.length > shownDays ? button(`${Math.min(DAY_PAGE, days.length - shownDays)}일 더 보기`, () => {
        shownDays += DAY_PAGE;
        repaint();
      }, "more-days") : null,
    );
  }

  async function load(): Promise<boolean> {
    shownDays = DAY_PAGE;
    const ok = await diary.load(async () => (await bridge.invoke(C.get_diary)) as FullDiary, repaint);
    if (ok) painted(root);
    return ok;
  }

  return { root, load: () => load(), repaint, stateChanged: () => {} };
}
