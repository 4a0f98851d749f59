// The bar under the messages, by how input reaches the session: a chat can be
// stopped or ended (a second press while it works), a terminal or console
// session stopped with Esc; a session that takes no input offers to continue
// it in a chat of the app or in the Claude app.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import type { SessionAsk } from "../page_events";
import { inputRoute, type ConvoState } from "./convo_state";
import { startChat } from "./chat_start";

export interface ControlParts {
  controls: HTMLElement;
  offer: HTMLElement;
  inputRow: HTMLElement;
  chips: HTMLElement;
}

export function paintControls(bridge: Bridge, parts: ControlParts, state: ConvoState, s: SessionAsk, closeWindow: () => void): void {
  const { controls, offer } = parts;
  const fail = (e: unknown) => showToast(errorText(e), true);
  clear(controls);
  clear(offer);
  const route = inputRoute(s);
  parts.inputRow.hidden = route === "none";
  parts.chips.hidden = route === "none";
  if (route === "chat") {
    const halt = el("button", { type: "button" }, "멈추기");
    halt.addEventListener("click", () => void bridge.invoke(C.chat_interrupt, { sessionId: s.id }).catch(fail));
    const end = el("button", { type: "button", class: "danger" }, "대화 끝내기");
    end.addEventListener("click", () => {
      if (state.chatBusy && Date.now() - state.closeArmed > 4000) {
        state.closeArmed = Date.now();
        end.textContent = "한 번 더 = 대화 끝내기";
        return;
      }
      bridge.invoke(C.chat_close, { sessionId: s.id }).then(closeWindow, fail);
    });
    controls.append(halt, end);
  } else if (route === "terminal" || route === "console") {
    const halt = el("button", { type: "button" }, "멈추기(Esc)");
    halt.addEventListener("click", () => void bridge.invoke(C.session_interrupt, { sessionId: s.id }).catch(fail));
    controls.append(halt);
  } else if (route === "none") {
    const fork = el("button", { type: "button" }, "벨모라 대화창으로 가져와 이어 하기");
    fork.addEventListener("click", () => {
      fork.disabled = true;
      void startChat(bridge, { cwd: s.cwd, account: s.account ?? null, resume: s.id, fork: true, agent: s.agent }, s.name).then(() => (fork.disabled = false));
    });
    offer.appendChild(fork);
    if (s.agent === "claude") {
      const desk = el("button", { type: "button" }, "Claude 앱에서 이어 하기");
      desk.addEventListener("click", () => void bridge.invoke(C.open_url, { url: `claude://resume?session=${encodeURIComponent(s.id)}` }).catch(fail));
      offer.appendChild(desk);
    }
  }
}
