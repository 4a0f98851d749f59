// The settings' phone section and the pairing dialog: the QR code and link
// for the phone page, the pairing's progress, approving from the phone, push
// and a test push, and unpairing.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { append, el } from "../dom";
import { qrNode } from "../render/qr";
import { t } from "../terms";
import { errorText, showToast } from "../toast";
import type { Phone } from "../types";
import { copyText } from "./roster";
import { pressTwice } from "./press";
import { busy, button, choice, listenWhileOpen, note, row, section, toggle } from "./settings_parts";

function seenText(ms: number | null): string {
  if (!ms) return "본 적 없음";
  const mins = Math.max(0, Math.round((Date.now() - ms) / 60000));
  return mins < 1 ? "방금" : mins < 60 ? `${mins}분 전` : `${Math.round(mins / 60)}시간 전`;
}

// A phone seen after the pairing dialog opened is the one that just joined.
export function joinedSince(p: Phone, openedAt: number): string | null {
  const hit = p.phones.find((ph) => typeof ph.seen === "number" && ph.seen >= openedAt);
  return hit ? hit.name || "폰" : null;
}

export async function openPairing(bridge: Bridge, onJoined: (p: Phone) => void): Promise<void> {
  let dialog = document.getElementById("phone-pair") as HTMLDialogElement | null;
  if (!dialog) {
    dialog = el("dialog", { id: "phone-pair", class: "modal" });
    document.body.append(dialog);
  }
  const d = dialog;
  const openedAt = Date.now();
  const progress = el("p", { class: "progress muted", role: "status" }, "QR 코드를 만드는 중…");
  const close = button("닫기", () => d.close());
  d.replaceChildren(el("h2", {}, "폰 연결"), progress, el("div", { class: "actions" }, close));
  if (!d.open) d.showModal();
  let pair;
  try {
    pair = await bridge.invoke(C.phone_pair);
  } catch (err) {
    progress.textContent = errorText(err);
    progress.className = "progress error";
    return;
  }
  const link = pair.link;
  progress.textContent = "폰 카메라로 QR 코드를 찍거나 링크를 폰에서 열어 주세요. 기다리는 중…";
  d.replaceChildren(
    el("h2", {}, "폰 연결"),
    qrNode(pair.qr),
    progress,
    el("div", { class: "actions" }, button("링크 복사", () => copyText(link)), close),
  );
  const off = bridge.listen(E.phone, (p) => {
    const name = joinedSince(p as Phone, openedAt);
    if (!name) return;
    progress.textContent = `${name} 연결됐어요`;
    progress.className = "progress ok";
    onJoined(p as Phone);
  });
  d.addEventListener("close", off, { once: true });
}

export function phoneSection(bridge: Bridge, first: Phone | null): HTMLElement {
  const content = el("div", { class: "phone-state" });
  const box = section("phone", `폰 ${t("approve")}`, content);
  const draw = (p: Phone) => {
    const set = async (patch: { approve?: boolean; push?: "away" | "always" | "off" }) => {
      const next = await busy(null, () => bridge.invoke(C.phone_set, { approve: patch.approve ?? null, push: patch.push ?? null }));
      if (next) draw(next);
    };
    const pair = button(p.paired ? "QR 코드 다시 보기" : "폰 연결하기", () => openPairing(bridge, draw), "phone-pair");
    content.replaceChildren();
    if (!p.paired) {
      append(content, note("폰을 연결하면 자리를 비웠을 때 폰으로 알림을 받고 폰에서 답할 수 있어요"), row(pair));
      return;
    }
    const test = button("시험 알림", async () => {
      const n = await busy(test, () => bridge.invoke(C.phone_test_push));
      if (n !== null) showToast(n > 0 ? `시험 알림을 ${n}곳에 보냈어요` : "알림을 받을 폰이 없어요");
    });
    const unpair = el("button", { type: "button", class: "danger" }, "폰 연결 끊기");
    pressTwice(unpair, 3500, async () => {
      const next = await busy(unpair, () => bridge.invoke(C.phone_unpair));
      if (next) draw(next);
    }, "한 번 더 누르면 끊어요");
    const accept = (member: string, on: boolean) => async () => {
      const next = await busy(null, () => bridge.invoke(C.phone_accept, { member, on }));
      if (next) draw(next);
    };
    const phones = el("ul", { class: "phones" });
    if (p.phones.length === 0) phones.append(el("li", { class: "muted" }, "아직 폰이 방에 들어오지 않았어요"));
    for (const ph of p.phones) {
      phones.append(
        el(
          "li",
          { "data-member": ph.member, class: ph.accepted ? "accepted" : "pending" },
          el("strong", {}, ph.name || "폰"),
          ` · ${seenText(ph.seen)}${ph.push ? " · 알림 받음" : ""}`,
          ph.accepted ? null : el("span", { class: "phone-pending" }, " · 허락 기다림"),
          " ",
          button(ph.accepted ? "허락 거두기" : "허락", accept(ph.member, !ph.accepted), "small"),
        ),
      );
    }
    append(
      content,
      phones,
      p.error ? note(p.error, "error") : null,
      toggle(`폰에서 ${t("approve")}하기`, p.approve, (on) => set({ approve: on }), "phoneApprove"),
      choice(
        "폰 알림",
        [
          ["away", "자리를 비웠을 때만"],
          ["always", "늘"],
          ["off", "끔"],
        ],
        p.push,
        (v) => set({ push: v as "away" | "always" | "off" }),
        "phonePush",
      ),
      row(pair, test, unpair),
    );
  };
  if (first) draw(first);
  else content.append(note("폰 연결은 아직 쓸 수 없어요"));
  listenWhileOpen(bridge, E.phone, (p) => draw(p as Phone));
  return box;
}
