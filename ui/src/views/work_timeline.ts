// The work journal's timeline: one range (today, yesterday, 7, 30 or 90
// days, stepped back by periods), a lane per session and repository with its
// active and waiting spans, the events filtered by kind, text and lane in
// pages of 200, and the range's totals.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { sendPage } from "../page_events";
import {
  EVENT_KINDS, EVENT_PAGE, RANGES, canGoBack, lastActive, canGoForward, clock, duration, filterEvents, kindLabel, visibleLanes,
  type EventFilter, type RangeKey, type TimelineAnswer, type TimelineEvent, type TimelineLane,
} from "./work_rules";
import { Latest, button, painted, placeholder } from "./work_ui";
import type { WorkTabView } from "./work";

function laneLabel(l: TimelineLane): string {
  return l.kind === "git" ? `${l.folder} · 커밋` : l.title || l.folder || l.id;
}

// Positions go through the element's style object: the page's policy
// refuses style attributes.
function placed(cls: string, left: string, width?: string): HTMLElement {
  const node = el("span", { class: cls });
  node.style.left = left;
  if (width) node.style.width = width;
  return node;
}

function bar(l: TimelineLane, from: number, to: number, marks: TimelineEvent[]): HTMLElement {
  const span = Math.max(1, to - from);
  // A mark at the very end stays inside the bar.
  const pct = (ts: number) => `${Math.min(99.6, ((Math.min(Math.max(ts, from), to) - from) / span) * 100).toFixed(3)}%`;
  const width = (a: number, b: number) => `${Math.max(0.3, ((Math.min(b, to) - Math.max(a, from)) / span) * 100).toFixed(3)}%`;
  const box = el("div", { class: "lane-bar" });
  for (const [a, b] of l.spans) box.append(placed("span", pct(a), width(a, b)));
  for (const [a, b] of l.waits) box.append(placed("wait", pct(a), width(a, b)));
  // One mark per kind and half a percent of the bar: more would not show.
  const seen = new Set<string>();
  for (const e of marks) {
    const key = `${e.k}:${Math.round(((e.ts - from) / span) * 200)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    box.append(placed(`mark k-${e.k}`, pct(e.ts)));
  }
  return box;
}

export function timelineTab(bridge: Bridge): WorkTabView {
  let range: RangeKey = "today";
  let shift = 0;
  let expanded = false;
  let pages = 1;
  const filter: EventFilter = { kind: "", text: "", lane: null };
  const latest = new Latest<TimelineAnswer>();

  const root = el("section", { class: "work-tab timeline", "data-tab": "timeline" });
  const rangeBtns = RANGES.map((r) => {
    const b = button(r.label, () => {
      if (range === r.key && shift === 0) return;
      range = r.key;
      shift = 0;
      void load();
    }, "range");
    b.dataset.range = r.key;
    return b;
  });
  const prev = button("◀ 이전", () => {
    shift++;
    void load();
  }, "prev");
  const next = button("다음 ▶", () => {
    shift = Math.max(0, shift - 1);
    void load();
  }, "next");
  const period = el("span", { class: "period" });
  const controls = el("div", { class: "tl-controls" }, el("div", { class: "ranges" }, ...rangeBtns), prev, period, next);
  const content = el("div", { class: "tl-content" });
  root.append(controls, content);

  const kindSel = el("select", { name: "kind", "aria-label": "종류" }, el("option", { value: "" }, "모든 종류"),
    ...Object.entries(EVENT_KINDS).map(([k, label]) => el("option", { value: k }, label)));
  kindSel.addEventListener("change", () => {
    filter.kind = kindSel.value;
    pages = 1;
    paintEvents();
  });
  const textIn = el("input", { type: "search", name: "q", placeholder: "글자로 찾기", "aria-label": "글자로 찾기" });
  textIn.addEventListener("input", () => {
    filter.text = textIn.value;
    pages = 1;
    paintEvents();
  });
  const eventsBox = el("div", { class: "tl-events" });
  const lanesBox = el("div", { class: "tl-lanes" });

  const paintControls = () => {
    for (const b of rangeBtns) b.setAttribute("aria-pressed", String(b.dataset.range === range));
    prev.disabled = !canGoBack(range);
    next.disabled = !canGoForward(shift);
    if (latest.value) {
      const withDate = range !== "today" && range !== "yesterday";
      const from = new Date(latest.value.from);
      period.textContent = withDate
        ? `${from.getMonth() + 1}/${from.getDate()} – ${clock(latest.value.to, true).split(" ")[0]}`
        : `${from.getMonth() + 1}/${from.getDate()}`;
    } else period.textContent = "";
  };

  const laneById = () => new Map((latest.value?.lanes ?? []).map((l) => [l.id, l]));

  function paintLanes(): void {
    clear(lanesBox);
    if (!latest.value) return;
    const a = latest.value;
    const { shown, hidden } = visibleLanes(a.lanes, expanded, filter.lane, lastActive(a.lanes, a.events));
    if (a.lanes.length === 0) lanesBox.append(el("p", { class: "muted" }, "이 기간에 일한 세션이 없어요"));
    const marksByLane = new Map<string, TimelineEvent[]>();
    for (const e of a.events) {
      if (e.k !== "prompt" && e.k !== "commit" && e.k !== "error") continue;
      const list = marksByLane.get(e.lane) ?? [];
      if (list.length < 200) list.push(e);
      marksByLane.set(e.lane, list);
    }
    const ul = el("ul", { class: "lanes" });
    for (const l of shown) {
      const item = el("li", { class: `lane ${l.kind}${l.live ? " live" : ""}${filter.lane === l.id ? " current" : ""}`, "data-lane": l.id });
      const head = el("button", { type: "button", class: "lane-name", title: l.cwd, "aria-pressed": String(filter.lane === l.id) },
        l.live ? el("span", { class: "live-dot", title: "지금 일하는 중" }, "●") : null,
        el("span", { class: "title" }, laneLabel(l)),
        l.kind === "session" ? el("span", { class: "folder" }, l.folder) : null);
      head.addEventListener("click", () => {
        filter.lane = filter.lane === l.id ? null : l.id;
        pages = 1;
        paintLanes();
        paintEvents();
      });
      item.append(head, bar(l, a.from, a.to, marksByLane.get(l.id) ?? []));
      ul.append(item);
    }
    lanesBox.append(ul);
    if (hidden > 0) lanesBox.append(button(`줄 ${hidden}개 더 보기`, () => {
      expanded = true;
      paintLanes();
    }, "more-lanes"));
  }

  function eventRow(e: TimelineEvent, lanes: Map<string, TimelineLane>, withDate: boolean): HTMLElement {
    const lane = lanes.get(e.lane);
    const li = el("li", { class: `event k-${e.k}`, "data-lane": e.lane },
      el("span", { class: "when" }, clock(e.ts, withDate)),
      el("span", { class: "kind" }, kindLabel(e.k)),
      el("span", { class: "who", title: lane ? `${laneLabel(lane)} — ${lane.cwd}` : "" }, lane ? lane.folder || laneLabel(lane) : e.lane),
      el("span", { class: "text" }, e.text),
      e.sub ? el("span", { class: "sub" }, e.k === "commit" ? e.sub.slice(0, 8) : e.sub) : null);
    if (lane && lane.kind === "session") {
      const s = { id: lane.id, agent: "claude", name: lane.title || lane.folder, cwd: lane.cwd };
      li.append(el("span", { class: "acts" },
        button("대화", () => sendPage("convo", s), "act"),
        button("변경", () => sendPage("review", s), "act"),
        button("터미널에서 이어서", () => {
          (root.closest("dialog") as HTMLDialogElement | null)?.close();
          sendPage("term", { open: { cwd: lane.cwd, kind: "claude", resume: lane.id, account: lane.account || null } });
        }, "act")));
    }
    return li;
  }

  function paintEvents(): void {
    clear(eventsBox);
    if (!latest.value) return;
    const list = filterEvents(latest.value.events, filter);
    const lanes = laneById();
    const withDate = range !== "today" && range !== "yesterday";
    const shown = list.slice(0, pages * EVENT_PAGE);
    const lane = filter.lane ? lanes.get(filter.lane) : null;
    eventsBox.append(
      el("div", { class: "tl-filter" }, kindSel, textIn,
        lane ? button(`✕ ${laneLabel(lane)}`, () => {
          filter.lane = null;
          pages = 1;
          paintLanes();
          paintEvents();
        }, "lane-chip") : null,
        el("span", { class: "count" }, `${list.length}개 중 ${shown.length}개`)),
    );
    if (list.length === 0) eventsBox.append(el("p", { class: "muted" }, "맞는 기록이 없어요"));
    eventsBox.append(el("ul", { class: "events" }, ...shown.map((e) => eventRow(e, lanes, withDate))));
    if (list.length > shown.length) eventsBox.append(button(`${Math.min(EVENT_PAGE, list.length - shown.length)}개 더 보기`, () => {
      pages++;
      paintEvents();
    }, "more-events"));
    if (latest.value.more) eventsBox.append(el("p", { class: "muted note" }, "이 기간의 기록이 많아 최근 것만 불러왔어요 — 기간을 좁혀 보세요"));
  }

  function summary(a: TimelineAnswer): HTMLElement {
    const s = a.summary;
    const items: [string, string][] = [
      ["일한 시간", duration(s.activeMs)], ["기다린 시간", duration(s.waitMs)], ["보낸 말", String(s.prompts)],
      ["질문", String(s.questions)], ["커밋", String(s.commits)], ["오류", String(s.errors)], ["세션", String(s.sessions)],
    ];
    return el("div", { class: "tl-summary" },
      el("dl", {}, ...items.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)])),
      s.byFolder.length
        ? el("ul", { class: "by-folder" }, ...s.byFolder.slice(0, 8).map(([f, ms]) => el("li", {}, el("span", { class: "folder" }, f), el("span", { class: "ms" }, duration(ms)))))
        : null,
      a.gitError ? el("p", { class: "error" }, a.gitError) : null);
  }

  function repaint(): void {
    paintControls();
    clear(content);
    if (placeholder(content, latest) || !latest.value) return;
    content.append(summary(latest.value), lanesBox, eventsBox);
    paintLanes();
    paintEvents();
  }

  async function load(lane?: string | null): Promise<boolean> {
    if (lane !== undefined) filter.lane = lane;
    pages = 1;
    expanded = false;
    const ok = await latest.load(async () => {
      const a = (await bridge.invoke(C.get_timeline, { range, shift })) as TimelineAnswer;
      if (filter.lane && !a.lanes.some((l) => l.id === filter.lane)) filter.lane = null;
      return a;
    }, repaint);
    if (ok) painted(root);
    return ok;
  }

  return {
    root,
    // A lane is asked for from the scene or a session: it is working now.
    load: (ask) => {
      if (ask.lane) shift = 0;
      return load(ask.lane ?? null);
    },
    repaint,
    stateChanged: () => {},
  };
}
