// The team dialog: without a room, creating one or joining by an invite
// code; in a room, the members with their keys' fingerprints and trust
// warnings, who may approve for or talk to this PC, the display name and
// sharing switch, the invite code, rotating the room key and leaving. The
// topbar's team chip follows the same view.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { append, byId, el } from "../dom";
import { onPage, sendPage } from "../page_events";
import { keyFingerprint, memberWaiting, readTeam, sharedNames, teamChipText, trustWarnings, type TeamInfo, type TeamMemberCard, type TeamSession } from "../team";
import { errorText, showToast } from "../toast";
import { copyText } from "./roster";
import { pressTwice } from "./press";
import { won } from "./vault";
import { busy, button, note, row, section, toggle } from "./settings_parts";

// The maker's home page, as the service address of the build names it.
const PRODUCT_HOME = "https://velmora.orlenta.com";

function ago(ms: number): string {
  const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
  if (s < 60) return "방금";
  if (s < 3600) return `${Math.floor(s / 60)}분 전`;
  if (s < 86400) return `${Math.floor(s / 3600)}시간 전`;
  return `${Math.floor(s / 86400)}일 전`;
}

const pct = (v: number | null) => (v === null ? "—" : `${Math.round(v)}%`);

export function invitationText(code: string): string {
  return [
    "벨모라 팀 방에 초대해요.",
    `1. 벨모라를 설치해요 (${PRODUCT_HOME}).`,
    "2. 벨모라의 👥 팀·여러 PC → ‘초대 코드로 참여’에 아래 코드를 붙여 넣어요.",
    "3. 방에서는 서로의 세션 이름·상태, 비용, 한도와 기다리는 요청이 보여요(코드와 대화 내용은 나가지 않아요).",
    "⚠ 이 코드는 방 열쇠예요. 믿는 사람에게만 주세요.",
    "",
    code,
  ].join("\n");
}

// One watched session of another PC: its newest lines, kept fresh while the
// box is open, and, where that PC lets this one talk, a line to send into it.
// Everything the other PC sent is shown as text.
function sessionFeed(bridge: Bridge, m: TeamMemberCard, s: TeamSession, canTalk: boolean): HTMLElement {
  const box = el("div", { class: "feed", "data-session": s.key });
  const lines = el("ul", { class: "feed-lines" }, el("li", { class: "muted" }, "그 PC 가 보내 주길 기다리는 중…"));
  const sent = el("ul", { class: "feed-sent muted" });
  const args = { member: m.member, session: s.key };
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => {
    clearInterval(timer);
    void bridge.invoke(C.team_watch, { ...args, on: false }).catch(() => {});
  };
  const read = async () => {
    if (!box.isConnected) return;
    const f = (await bridge.invoke(C.team_feed, args).catch(() => null)) as FeedView | null;
    if (!f || !box.isConnected) return;
    if (f.msgs.length) {
      lines.replaceChildren(
        ...f.msgs.map((x) => el("li", { class: `feed-line ${x.role}` }, el("span", { class: "who" }, x.role === "user" ? "사람" : x.kind === "tool" ? (x.tool ?? "도구") : "에이전트"), " ", x.text)),
      );
    }
    sent.replaceChildren(...f.sent.map((x) => el("li", {}, x.state === "ok" ? "보낸 말을 받았어요" : x.state === "err" ? `보내지 못했어요: ${x.err ?? ""}` : "보내는 중…")));
  };
  void bridge.invoke(C.team_watch, { ...args, on: true }).then(read, (err) => showToast(errorText(err), true));
  timer = setInterval(() => void read(), 3000);
  box.append(lines, sent);
  if (canTalk) {
    const input = el("input", { type: "text", name: "remote-text", maxlength: 4000, placeholder: "이 세션에 보낼 말", "aria-label": "보낼 말" });
    const send = async () => {
      const text = input.value.trim();
      if (!text) return;
      if ((await busy(null, () => bridge.invoke(C.team_send, { ...args, text, images: [] }))) !== null) {
        input.value = "";
        void read();
      }
    };
    input.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter") void send();
    });
    box.append(row(input, button("보내기", send)));
  }
  const key = `${m.member}/${s.key}`;
  openFeeds.set(key, { box, stop });
  box.append(row(button("닫기", () => {
    stop();
    openFeeds.delete(key);
    box.remove();
  }, "small")));
  return box;
}

// Open session feeds by member and session, kept across the dialog's redraws
// (a round of the team loop redraws it) and ended when it closes.
const openFeeds = new Map<string, { box: HTMLElement; stop: () => void }>();

export function endFeeds(): void {
  for (const f of openFeeds.values()) f.stop();
  openFeeds.clear();
}

type Act = (b: HTMLButtonElement | null, run: () => Promise<unknown>) => Promise<unknown>;

// The team loop's views as they reach the page: how many so far, and the last.
let viewsReceived = 0;
let newestView: unknown = null;

// The view to show of an answer asked for when `viewsReceived` was `before`.
const newer = (before: number, answer: unknown): unknown => (viewsReceived === before ? answer : newestView);

// Runs a team command and draws the view it answers with, unless a view of
// the team loop reached the page while the command was on its way: that one
// is the newer, and drawing the answer after it would show an older room.
function acting(draw: (v: unknown) => void): Act {
  return async (b, run) => {
    const before = viewsReceived;
    const v = await busy(b, run);
    if (v) draw(newer(before, v));
    return v;
  };
}

interface FeedView {
  msgs: { role: string; kind: string; text: string; tool: string | null }[];
  sent: { rid: string; state: string; err: string | null }[];
}

function memberCard(bridge: Bridge, m: TeamMemberCard, info: TeamInfo, twins: Set<string>, act: Act): HTMLElement {
  const warn = trustWarnings[m.trust];
  const fp = keyFingerprint(m.pk);
  const pick = (cmd: typeof C.team_approver | typeof C.team_talker, on: boolean) =>
    act(null, () => bridge.invoke(cmd, { pk: m.pk, on }));
  const card = el(
    "li",
    { class: `member${m.me ? " me" : ""}${warn ? " untrusted" : ""}`, "data-member": m.member, "data-trust": m.trust },
    el(
      "div",
      { class: "member-head" },
      el("strong", { class: "name" }, m.name || "이름 없음"),
      m.machine ? el("span", { class: "muted pc" }, ` · ${m.machine}`) : null,
      m.me ? el("span", { class: "chip" }, "이 PC") : null,
      twins.has(m.name) ? el("span", { class: "chip warn" }, "⚠ 같은 이름") : null,
      el("span", { class: `online ${m.online ? "on" : "off"}` }, m.online ? " · 켜짐" : ` · 끊김 · ${m.at ? ago(m.at) : "모름"}`),
    ),
    warn ? el("p", { class: "error trust" }, warn) : null,
    el("p", { class: "muted fingerprint" }, `열쇠 ${fp || "없음"}`),
    el(
      "p",
      { class: "figures" },
      `오늘 ${won(m.todayKrw)} · 이번 달 ${won(m.monthKrw)} · 5시간 ${pct(m.fiveHour)} · 주간 ${pct(m.sevenDay)}`,
      !m.me && memberWaiting(m) ? el("span", { class: "chip" }, ` 기다림 ${memberWaiting(m)}`) : null,
    ),
    m.sessions.length
      ? el(
          "ul",
          { class: "member-sessions" },
          ...m.sessions.map((s) => {
            const li = el("li", { "data-key": s.key }, `${s.label || s.key} · ${s.agent} · ${s.status}`, s.talk ? " · 대화 가능" : "");
            if (!m.me && m.online && m.trust === "ok") {
              const watch = button("대화 보기", () => {
                const open = li.querySelector(".feed");
                if (open) return;
                li.append(sessionFeed(bridge, m, s, s.talk && m.canTalk));
              }, "small watch");
              li.append(" ", watch);
            }
            const kept = openFeeds.get(`${m.member}/${s.key}`);
            if (kept) li.append(kept.box);
            return li;
          }),
        )
      : null,
  );
  if (!m.me && m.pk) {
    append(
      card,
      toggle("이 PC가 내 요청을 결재해도 돼요", info.approvers.includes(m.pk), (on) => pick(C.team_approver, on), "approver"),
      toggle("이 PC가 내 세션에 말을 보내도 돼요", info.talkers.includes(m.pk), (on) => pick(C.team_talker, on), "talker"),
    );
  }
  return card;
}

function noRoom(bridge: Bridge, box: HTMLElement, act: Act): void {
  const relay = el("input", { type: "text", name: "relay", placeholder: "비우면 기본 릴레이", "aria-label": "릴레이 주소" });
  const name = el("input", { type: "text", name: "displayName", maxlength: 30, placeholder: "비우면 PC 이름", "aria-label": "보일 이름" });
  const code = el("textarea", { name: "code", rows: 2, placeholder: "초대 코드(SV1.…)를 붙여 넣어요", "aria-label": "초대 코드" });
  const create = button("새 방 만들기", () => act(create, () => bridge.invoke(C.team_create, { relay: relay.value.trim(), displayName: name.value.trim() })));
  const join = button("초대 코드로 참여", async () => {
    if (!code.value.trim()) return showToast("초대 코드를 붙여 넣어 주세요", true);
    await act(join, () => bridge.invoke(C.team_join, { code: code.value, relay: relay.value.trim(), displayName: name.value.trim() }));
  });
  box.replaceChildren(
    note("여러 PC를 한 방에 묶으면 서로의 세션과 기다리는 요청을 보고, 고른 PC가 대신 결재할 수 있어요."),
    row(el("label", {}, "릴레이 ", relay), el("label", {}, "이름 ", name)),
    section("create", "새 방", row(create)),
    section("join", "참여", code, row(join)),
  );
}

function inRoom(bridge: Bridge, box: HTMLElement, info: TeamInfo, act: Act): void {
  const others = info.members.filter((m) => !m.me);
  const people = new Set(info.members.map((m) => m.name)).size;
  const sync = info.error ? `맞추지 못했어요: ${info.error}` : info.lastOk ? `마지막으로 맞춤 ${ago(info.lastOk)}` : "아직 맞추는 중";
  const name = el("input", { type: "text", name: "displayName", maxlength: 30, value: info.displayName, "aria-label": "보일 이름" });
  const saveName = async () => {
    const typed = name.value.trim();
    if (typed === info.displayName) return;
    await act(null, () => bridge.invoke(C.team_set, { displayName: typed }));
  };
  name.addEventListener("blur", () => void saveName());
  name.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") void saveName();
  });
  const copyCode = button("초대 코드 복사", async () => {
    const c = await busy(copyCode, () => bridge.invoke(C.team_code));
    if (c) await copyText(c);
  });
  const copyInvite = button("초대 글 복사", async () => {
    const c = await busy(copyInvite, () => bridge.invoke(C.team_code));
    if (c) await copyText(invitationText(c));
  });
  const rotate = el("button", { type: "button", class: "danger" }, "방 열쇠 바꾸기");
  pressTwice(rotate, 4000, async () => {
    if (await act(rotate, () => bridge.invoke(C.team_rotate))) showToast("방 열쇠를 바꿨어요 — 다른 PC에 새 초대 코드를 주세요");
  }, "한 번 더 누르면 바꿔요");
  const leave = el("button", { type: "button", class: "danger" }, "방에서 나가기");
  pressTwice(leave, 4000, async () => {
    await act(leave, () => bridge.invoke(C.team_leave));
  }, "한 번 더 누르면 나가요");
  const twins = sharedNames(info.members);
  box.replaceChildren(
    note(`${people}명 · PC ${info.members.length}대 (다른 PC ${others.filter((m) => m.online).length}/${others.length}대 켜짐) · ${sync}`, info.error ? "error sync" : "sync"),
    row(el("label", {}, "보일 이름 ", name)),
    toggle("폴더·PC·계정 이름도 보이기", info.shareFolders, async (on) => {
      await act(null, () => bridge.invoke(C.team_set, { shareFolders: on }));
    }, "shareFolders"),
    row(copyCode, copyInvite),
    el("ul", { class: "members" }, ...info.members.map((m) => memberCard(bridge, m, info, twins, act))),
    row(rotate, leave),
  );
}

export function paintTeamChip(view: unknown): void {
  const chip = byId("team-chip");
  const label = teamChipText(readTeam(view));
  chip.hidden = label === null;
  chip.textContent = label ?? "";
  chip.title = "팀·여러 PC";
}

export function openTeam(bridge: Bridge): void {
  const dialog = byId<HTMLDialogElement>("team");
  let box = dialog.querySelector<HTMLElement>(".body");
  if (!box) {
    box = el("div", { class: "body" });
    dialog.insertBefore(box, dialog.querySelector("form"));
  }
  const body = box;
  body.replaceChildren(note("불러오는 중…"));
  const draw = (v: unknown) => {
    if (!dialog.open) return;
    const info = readTeam(v);
    if (info.enabled) inRoom(bridge, body, info, act);
    else noRoom(bridge, body, act);
  };
  const act = acting(draw);
  if (!dialog.open) dialog.showModal();
  const before = viewsReceived;
  bridge
    .invoke(C.get_team)
    .then((v) => draw(newer(before, v)))
    .catch((err) => body.replaceChildren(note(bridge.missing(C.get_team) ? "여러 PC를 한 팀으로 묶는 화면은 아직 준비 중이에요" : errorText(err))));
  if (!dialog.dataset.wired) {
    dialog.dataset.wired = "1";
    dialog.addEventListener("close", endFeeds);
    // A round of the team loop redraws the open dialog, unless the user is
    // typing in it.
    bridge.listen(E.team, (v) => {
      const a = document.activeElement;
      const typing = dialog.contains(a) && (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement) && a.type !== "checkbox";
      if (!typing) draw(v);
    });
  }
}

export function initTeam(bridge: Bridge): void {
  byId("btn-team").addEventListener("click", () => openTeam(bridge));
  onPage("teamOpen", () => openTeam(bridge));
  const chip = byId("team-chip");
  chip.setAttribute("role", "button");
  chip.tabIndex = 0;
  chip.addEventListener("click", () => sendPage("teamOpen"));
  chip.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" || ev.key === " ") sendPage("teamOpen");
  });
  // Registered before the dialog's listener, so the dialog sees the count of
  // the view it is handed.
  bridge.listen(E.team, (v) => {
    viewsReceived += 1;
    newestView = v;
    paintTeamChip(v);
  });
  const before = viewsReceived;
  bridge.invoke(C.get_team).then((v) => paintTeamChip(newer(before, v)), () => {});
}
