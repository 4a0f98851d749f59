// The work journal's board: the repositories the sessions worked in, one of
// them in columns (working, waiting for me, in review, CI failing, merged),
// its branch table and its pull-request news. A failing run can be handed to
// a live session as a repair request, shown for confirmation first.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { sendPage } from "../page_events";
import { sessions } from "../store";
import { t } from "../terms";
import { errorText, showToast } from "../toast";
import type { Session } from "../types";
import { oldestWaiting } from "../scene/model";
import { inputRoute } from "./convo_state";
import { sendMessage } from "./convo_send";
import {
  ciBadge, columns, pullNews, refusalFor, repairTargets, repairTextForBranch, repairTextForPull, repoOption, restingLine,
  type BoardAnswer, type BoardBranch, type BoardPull, type CiState, type RepoDetail,
} from "./board_rules";
import { clock } from "./work_rules";
import { oneLine } from "./workshop_rules";
import { Latest, button, painted, placeholder } from "./work_ui";
import type { WorkTabView } from "./work";

const takesInput = (s: Session) => {
  const route = inputRoute(s);
  return route === "chat" || route === "terminal" || route === "console";
};

function badge(ci: CiState | null | undefined): HTMLElement {
  const b = ciBadge(ci);
  return el("span", { class: `ci ci-${b.cls}`, title: b.title || null }, b.text);
}

async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast("복사했어요");
  } catch {
    showToast("복사하지 못했어요", true);
  }
}

export function boardTab(bridge: Bridge): WorkTabView {
  const root = el("section", { class: "work-tab board", "data-tab": "board" });
  const latest = new Latest<BoardAnswer>();
  let chosen: string | null = null;
  let pressed = false;
  let pendingPaint = false;
  const live = el("div", { class: "board-live" });
  const confirmBox = el("div", { class: "repair-confirm", hidden: true, role: "dialog", "aria-label": "고쳐 달라는 말" });

  const paintLater = () => {
    if (pendingPaint && !pressed && !live.contains(document.activeElement)) {
      pendingPaint = false;
      paintLive();
    }
  };
  root.addEventListener("pointerdown", () => (pressed = true));
  live.addEventListener("focusout", () => setTimeout(paintLater, 0));
  window.addEventListener("pointerup", () => {
    pressed = false;
    paintLater();
  });

  const openUrl = (url: string | null | undefined) => {
    if (url) bridge.invoke(C.open_url, { url }).catch((err) => showToast(errorText(err), true));
  };

  // The repair text waits here until the user sends it or lets it go.
  function confirmRepair(target: Session, text: string): void {
    clear(confirmBox);
    confirmBox.hidden = false;
    const area = el("pre", { class: "repair-text" }, text);
    const send = button(`${oneLine(target.name, 40)}에게 보내기`, () => {
      const now = sessions().find((s) => s.id === target.id) ?? target;
      const refused = refusalFor(now, t("request"));
      if (refused) {
        showToast(refused, true);
        return;
      }
      const sent = sendMessage(bridge, now, text, []);
      if (!sent) {
        showToast("이 세션에는 보낼 수 없어요", true);
        return;
      }
      sent.then(() => {
        confirmBox.hidden = true;
        showToast(`'${now.name}' 세션에 보냈어요`);
      }, (err) => showToast(errorText(err), true));
    }, "primary send");
    confirmBox.append(
      el("p", {}, "이 말을 보낼까요? GitHub 에서 온 이름이 들어 있어요 — 확인하고 보내 주세요."),
      area,
      el("div", { class: "actions" }, button("그만두기", () => (confirmBox.hidden = true)), button("말 복사", () => void copy(text)), send),
    );
  }

  function repairActions(text: string, branch: string, url: string | null | undefined): HTMLElement {
    const box = el("div", { class: "repair" });
    if (!latest.value) return box;
    const targets = repairTargets(branch, latest.value.sessions, sessions(), takesInput);
    for (const s of targets) {
      box.append(button(`▶ ${oneLine(s.name, 30)}에게 고쳐 달라기`, () => {
        const refused = refusalFor(s, t("request"));
        if (refused) showToast(refused, true);
        else confirmRepair(s, text);
      }, "repair-ask"));
    }
    box.append(button(targets.length ? "말 복사" : "고쳐 달라는 말 복사", () => void copy(text), "copy"));
    if (url) box.append(button("실패 기록", () => openUrl(url), "log"));
    return box;
  }

  function pullCard(p: BoardPull, withRepair: boolean): HTMLElement {
    const card = el("li", { class: `card pr${p.draft ? " draft" : ""}`, "data-pr": p.number },
      el("div", { class: "card-head" }, el("span", { class: "num" }, `#${p.number}`), el("span", { class: "title" }, p.title)),
      el("div", { class: "card-sub" }, el("span", { class: "branch" }, p.branch), el("span", { class: "author" }, p.author), badge(p.ci),
        p.review ? el("span", { class: `review r-${p.review}` }, p.review === "APPROVED" ? "승인" : p.review === "CHANGES_REQUESTED" ? "수정 요청" : "검토 기다림") : null,
        p.draft ? el("span", { class: "tag" }, "초안") : null));
    card.querySelector(".title")?.addEventListener("click", () => openUrl(p.url));
    if (withRepair) card.append(repairActions(repairTextForPull(p), p.branch, p.ci?.url ?? p.url));
    return card;
  }

  function branchCard(b: BoardBranch): HTMLElement {
    return el("li", { class: "card branch", "data-branch": b.name },
      el("div", { class: "card-head" }, el("span", { class: "title" }, b.name)),
      el("div", { class: "card-sub" }, badge(b.ci), el("span", { class: "subject" }, b.subject)),
      repairActions(repairTextForBranch(b), b.name, b.ci?.url ?? null));
  }

  function waitingCard(s: Session): HTMLElement {
    const w = oldestWaiting([s]);
    const canGo = s.term != null || s.chat != null || s.entry === "claude-desktop" || Boolean(s.canType);
    const act = w
      ? button(`${t("approve")}하러 가기`, () => sendPage("poster", w.key), "go")
      : canGo
        ? button("↗ 가서 답하기", () => sendPage("goto", s), "go")
        : el("button", { type: "button", disabled: true }, "터미널에서 답해 주세요");
    return el("li", { class: "card sess waiting", "data-sid": s.id }, el("div", { class: "card-head" }, el("span", { class: "title" }, s.name)),
      s.tool ? el("div", { class: "card-sub" }, s.tool) : null, act);
  }

  function column(title: string, count: number, cls: string, ...children: (Node | null)[]): HTMLElement {
    return el("section", { class: `col ${cls}` }, el("h4", {}, title, el("span", { class: "count" }, String(count))), ...children);
  }

  function columnsView(d: RepoDetail): HTMLElement {
    const cols = columns(d, latest.value?.sessions ?? [], sessions(), Date.now());
    const gh = Boolean(d.github);
    const noGh = () => el("p", { class: "muted no-gh" }, "GitHub 연결 없음");
    return el("div", { class: "board-cols" },
      column("일하는 중", cols.working.length, "col-working",
        el("ul", {}, ...cols.working.map((s) => el("li", { class: "card sess", "data-sid": s.id }, el("div", { class: "card-head" }, el("span", { class: "title" }, s.name)), s.tool ? el("div", { class: "card-sub" }, s.tool) : null))),
        cols.resting.length ? el("p", { class: "muted resting" }, restingLine(cols.resting)) : null),
      column("나를 기다림", cols.waiting.length, "col-waiting", el("ul", {}, ...cols.waiting.map(waitingCard))),
      column("검토 중", cols.review.length, "col-review", gh ? el("ul", {}, ...cols.review.map((p) => pullCard(p, false))) : noGh()),
      column("CI 실패", cols.ciFailPulls.length + cols.ciFailBranches.length, "col-failing",
        gh ? el("ul", {}, ...cols.ciFailPulls.map((p) => pullCard(p, true)), ...cols.ciFailBranches.map(branchCard)) : noGh()),
      column("머지됨", cols.merged.length, "col-merged", gh ? el("ul", {}, ...cols.merged.map((p) => pullCard(p, false))) : noGh()),
    );
  }

  function branchTable(d: RepoDetail): HTMLElement {
    const q = (v: number | null | undefined) => (typeof v === "number" ? String(v) : "?");
    const bySession = new Map<string, string[]>();
    const names = new Map(sessions().map((s) => [s.id, s.name]));
    for (const s of latest.value?.sessions ?? []) {
      if (!s.branch) continue;
      const list = bySession.get(s.branch) ?? [];
      list.push(names.get(s.id) ?? (s.title || s.id.slice(0, 8)));
      bySession.set(s.branch, list);
    }
    const head = ["브랜치", "세션", "안 커밋한 파일", "기본보다", "안 올린 커밋", "PR", "CI", "마지막 커밋"];
    const rows = d.branches.map((b) =>
      el("tr", { "data-branch": b.name },
        el("td", { class: "name" }, el("span", {}, b.name),
          b.isDefault ? el("span", { class: "tag" }, "기본") : null,
          b.worktree ? el("span", { class: "tag", title: b.worktree }, "체크아웃") : null,
          b.gone ? el("span", { class: "tag gone" }, "원격에서 지워짐") : null),
        el("td", {}, (bySession.get(b.name) ?? []).join(", ")),
        el("td", {}, q(b.dirty)),
        el("td", {}, typeof b.ahead === "number" && typeof b.behind === "number" ? `+${b.ahead} −${b.behind}` : "?"),
        el("td", {}, q(b.unpushed)),
        el("td", {}, typeof b.pr === "number" ? `#${b.pr}` : ""),
        el("td", {}, badge(b.ci)),
        el("td", { class: "last" }, b.lastTs ? `${clock(b.lastTs, true)} ${b.subject}` : b.subject)));
    return el("div", { class: "branch-table" }, el("table", {}, el("thead", {}, el("tr", {}, ...head.map((h) => el("th", {}, h)))), el("tbody", {}, ...rows)));
  }

  function paintLive(): void {
    clear(live);
    const d = latest.value?.board;
    if (!d) return;
    live.append(columnsView(d), el("h3", {}, "브랜치"), branchTable(d));
  }

  function repaint(): void {
    clear(root);
    if (placeholder(root, latest) || !latest.value) return;
    const a = latest.value;
    if (a.repos.length === 0) {
      root.append(el("div", { class: "board-bar" }, button("새로 고침", () => void load(null, true), "refresh")), el("p", { class: "muted empty" }, "최근 14일 동안 세션이 일한 폴더에서 git 저장소를 찾지 못했어요. 세션 폴더(또는 그 바로 아래 폴더)가 git 저장소면 여기에 나와요."));
      return;
    }
    const select = el("select", { name: "repo", "aria-label": "저장소" }, ...a.repos.map((r) =>
      el("option", { value: r.root, title: r.root, selected: (a.board?.root ?? chosen) === r.root }, repoOption(r))));
    if (!a.board && chosen) select.value = chosen;
    select.addEventListener("change", () => void load(select.value, false));
    const d = a.board;
    const bar = el("div", { class: "board-bar" }, select, button("새로 고침", () => void load(chosen, true), "refresh"),
      d?.github ? button(`GitHub ${d.github}`, () => openUrl(d.githubUrl), "github") : null,
      d ? el("span", { class: "muted fetched" }, `${clock(d.fetched, true)} 기준`) : null);
    root.append(bar);
    if (a.error) root.append(el("p", { class: "error" }, a.error));
    if (d?.ghNote) root.append(el("p", { class: "note gh-note" }, d.ghNote));
    root.append(confirmBox, live);
    paintLive();
    if (d) {
      const news = pullNews(d.prs);
      root.append(el("h3", {}, "PR 소식"), news.length
        ? el("ul", { class: "pr-news" }, ...news.map((p) => el("li", { "data-pr": p.number },
          el("span", { class: `state s-${p.state}` }, p.state === "MERGED" ? "머지됨" : p.state === "CLOSED" ? "닫힘" : "열림"),
          el("span", { class: "num" }, `#${p.number}`), el("span", { class: "title" }, p.title), el("span", { class: "when" }, clock(p.updated, true)))))
        : el("p", { class: "muted" }, "PR 이 없어요"));
    }
  }

  async function load(rootPath: string | null, force: boolean): Promise<boolean> {
    chosen = rootPath;
    const ok = await latest.load(
      async () => {
        const a = (await bridge.invoke(C.get_board, { root: rootPath, force })) as BoardAnswer;
        chosen = a.board?.root ?? rootPath;
        return a;
      },
      repaint,
      (err) => (bridge.missing(C.get_board) ? "작업 보드는 아직 준비 중이에요" : errorText(err)),
    );
    if (ok) painted(root);
    return ok;
  }

  return {
    root,
    load: () => load(chosen, false),
    repaint,
    // Session changes repaint only the columns and the branch table, and not
    // under a pressed pointer or a focused control they would replace.
    stateChanged: () => {
      if (!latest.value?.board || !root.isConnected) return;
      const focused = document.activeElement;
      if (pressed || (focused instanceof HTMLElement && live.contains(focused) && focused !== document.body)) {
        pendingPaint = true;
        return;
      }
      paintLive();
    },
  };
}
