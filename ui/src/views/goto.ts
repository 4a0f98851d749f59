// Going to a session's own place: its chat in the conversation window, its
// in-app terminal, the Claude desktop app, or its terminal window.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { errorText, showToast } from "../toast";
import { onPage, sendPage } from "../page_events";
import type { Session } from "../types";

export function gotoSession(bridge: Bridge, s: Session): void {
  bridge.invoke(C.mark_seen, { sessionId: s.id }).catch(() => {});
  if (s.chat !== null && s.chat !== undefined) {
    sendPage("convo", s);
    return;
  }
  if (s.term !== null && s.term !== undefined) {
    sendPage("term", { id: s.term });
    return;
  }
  if (s.entry === "claude-desktop" && s.hostId) {
    bridge.invoke(C.open_url, { url: `claude://code/continue?session=${encodeURIComponent(s.hostId)}` }).catch((err) => showToast(errorText(err), true));
    return;
  }
  bridge.invoke(C.focus_session, { sessionId: s.id }).then(
    (r) => {
      if (r === "window-tab") showToast("터미널 창을 앞으로 가져왔어요 — 이 세션의 탭은 직접 골라 주세요");
    },
    (err) => showToast(errorText(err), true),
  );
}

export function initGoto(bridge: Bridge): void {
  onPage("goto", (s) => {
    if (s?.id) gotoSession(bridge, s);
  });
  onPage("seen", (id) => {
    if (typeof id === "string") bridge.invoke(C.mark_seen, { sessionId: id }).catch(() => {});
  });
}
