// The update bar: once an update is ready (and no store manages updates) it
// offers a restart. When chats, terminals or waiting requests would be cut
// off, the first press only warns and arms the button for six seconds.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { sessions } from "../store";
import { errorText, showToast } from "../toast";

interface UpdateStatus {
  available: string | null;
  ready: boolean;
  managed: boolean;
}

async function openWork(bridge: Bridge): Promise<number> {
  const count = (v: unknown) => (Array.isArray(v) ? v.filter((x) => !(x as { exited?: boolean }).exited).length : 0);
  const [chats, terms] = await Promise.all([
    bridge.invoke(C.chat_list).catch(() => []),
    bridge.invoke(C.term_list).catch(() => []),
  ]);
  const waits = sessions().reduce((n, s) => n + (s.pending?.length ?? 0) + (s.question ? 1 : 0), 0);
  return count(chats) + count(terms) + waits;
}

export function initUpdateBar(bridge: Bridge): void {
  const bar = el("div", { id: "update-bar", class: "banner update", hidden: true });
  document.body.prepend(bar);
  let later = false;
  let armedUntil = 0;
  const show = (u: UpdateStatus | null) => {
    if (!u || !u.ready || u.managed || later) {
      bar.hidden = true;
      return;
    }
    clear(bar);
    const install = el("button", { type: "button" }, "다시 시작해 업데이트");
    const dismiss = el("button", { type: "button", class: "quiet" }, "나중에");
    install.addEventListener("click", async () => {
      if (Date.now() > armedUntil && (await openWork(bridge)) > 0) {
        armedUntil = Date.now() + 6000;
        showToast("열린 대화·터미널이나 기다리는 요청이 있어요. 한 번 더 누르면 다시 시작해요");
        return;
      }
      bridge.invoke(C.update_install).catch((err) => showToast(errorText(err), true));
    });
    dismiss.addEventListener("click", () => {
      later = true;
      bar.hidden = true;
    });
    bar.append(el("span", {}, `새 버전 ${u.available ?? ""}이 준비됐어요`), el("span", { class: "actions" }, install, dismiss));
    bar.hidden = false;
  };
  bridge.listen(E.update, (u) => show(u as UpdateStatus));
  bridge
    .invoke(C.update_status)
    .then(show)
    .catch(() => {});
}
