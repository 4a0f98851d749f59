// The phone section of the settings dialog: pair a phone through its QR code
// and link, see the phones in the room, let a new phone decide (a phone seen
// first waits for the user's word), switch phone approvals and pushes, send
// a test push, unpair. Everything the phone or the relay sent goes in as text;
// the QR code is the app's own SVG, shown as an image.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import type { Phone } from "../contract.gen";
import { append, clear, el } from "../dom";
import { errorText, showToast } from "../toast";

const PUSH_LABELS: Record<Phone["push"], string> = {
  away: "자리를 비웠을 때만",
  always: "늘",
  off: "보내지 않기",
};

function seenText(ms: number | null): string {
  if (!ms) return "본 적 없음";
  const mins = Math.max(0, Math.round((Date.now() - ms) / 60000));
  return mins < 1 ? "방금" : mins < 60 ? `${mins}분 전` : `${Math.round(mins / 60)}시간 전`;
}

function pairingBox(bridge: Bridge, box: HTMLElement): void {
  bridge
    .invoke(C.phone_pair)
    .then((p) => {
      const img = el("img", {
        class: "phone-qr",
        alt: "폰 연결 QR 코드",
        src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(p.qr)}`,
      });
      const copy = el("button", { type: "button" }, "링크 복사");
      copy.addEventListener("click", () => {
        void navigator.clipboard?.writeText(p.link).then(
          () => showToast("연결 링크를 복사했어요"),
          () => showToast("링크를 복사하지 못했어요", true),
        );
      });
      append(box, img, el("p", { class: "muted" }, "폰 카메라로 찍거나 링크를 폰에서 열어 주세요"), copy);
    })
    .catch((err) => box.append(el("p", { class: "error" }, errorText(err))));
}

function render(bridge: Bridge, root: HTMLElement, view: Phone): void {
  clear(root);
  root.append(el("h3", {}, "폰 결재"));
  if (!view.paired) {
    const pair = el("button", { type: "button", class: "phone-pair" }, "폰 연결하기");
    const box = el("div", { class: "phone-pairing" });
    pair.addEventListener("click", () => {
      pair.disabled = true;
      pairingBox(bridge, box);
    });
    append(root, el("p", { class: "muted" }, "자리를 비워도 폰에서 요청을 허락하거나 거절할 수 있어요"), pair, box);
    return;
  }
  const redraw = (v: Phone) => render(bridge, root, v);
  const fail = (err: unknown) => showToast(errorText(err), true);

  const approve = el("input", { type: "checkbox", checked: view.approve });
  approve.addEventListener("change", () => {
    bridge.invoke(C.phone_set, { approve: approve.checked, push: null }).then(redraw).catch(fail);
  });
  const push = el("select", {});
  for (const key of ["away", "always", "off"] as const) {
    push.append(el("option", { value: key, selected: view.push === key }, PUSH_LABELS[key]));
  }
  push.addEventListener("change", () => {
    bridge.invoke(C.phone_set, { approve: null, push: push.value as Phone["push"] }).then(redraw).catch(fail);
  });
  append(
    root,
    el("label", { class: "phone-row" }, approve, " 폰에서 결재 받기"),
    el("label", { class: "phone-row" }, "알림: ", push),
    view.error ? el("p", { class: "error" }, view.error) : null,
  );

  const list = el("ul", { class: "phone-list" });
  if (view.phones.length === 0) list.append(el("li", { class: "muted" }, "아직 폰이 방에 들어오지 않았어요"));
  for (const p of view.phones) {
    const toggle = el("button", { type: "button" }, p.accepted ? "허락 거두기" : "허락");
    toggle.addEventListener("click", () => {
      bridge.invoke(C.phone_accept, { member: p.member, on: !p.accepted }).then(redraw).catch(fail);
    });
    list.append(
      el(
        "li",
        {},
        el("strong", {}, p.name),
        ` · ${seenText(p.seen)}${p.push ? " · 알림 켜짐" : ""}`,
        p.accepted ? null : el("span", { class: "phone-pending" }, " · 허락 기다림"),
        " ",
        toggle,
      ),
    );
  }
  const test = el("button", { type: "button" }, "시험 알림");
  test.addEventListener("click", () => {
    test.disabled = true;
    bridge
      .invoke(C.phone_test_push)
      .then((n) => showToast(`폰 ${n}대에 시험 알림을 보냈어요`))
      .catch(fail)
      .finally(() => (test.disabled = false));
  });
  const unpair = el("button", { type: "button", class: "danger" }, "연결 끊기");
  unpair.addEventListener("click", () => {
    bridge.invoke(C.phone_unpair).then(redraw).catch(fail);
  });
  const showCode = el("button", { type: "button" }, "QR 코드 다시 보기");
  const box = el("div", { class: "phone-pairing" });
  showCode.addEventListener("click", () => {
    showCode.disabled = true;
    pairingBox(bridge, box);
  });
  append(root, list, el("div", { class: "phone-actions" }, test, showCode, unpair), box);
}

// Fills `root` with the phone section and keeps it current while it is shown.
export function phoneSection(bridge: Bridge, root: HTMLElement): void {
  root.append(el("p", { class: "muted" }, "폰 결재를 불러오는 중…"));
  bridge
    .invoke(C.phone_status)
    .then((v) => render(bridge, root, v))
    .catch((err) => {
      clear(root);
      root.append(el("p", { class: "muted" }, bridge.missing(C.phone_status) ? "폰 결재는 아직 준비 중이에요" : errorText(err)));
    });
}

// Redraws a shown phone section when the phone loop's view changes.
export function followPhone(bridge: Bridge, find: () => HTMLElement | null): void {
  bridge.listen(E.phone, (v) => {
    const root = find();
    // While a QR code is shown the section stays as it is.
    if (root && root.isConnected && !root.querySelector(".phone-qr")) render(bridge, root, v);
  });
}
