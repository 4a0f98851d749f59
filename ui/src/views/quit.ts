// The quit dialog the back end asks for while chats, terminals or waiting
// requests are open.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { t } from "../terms";
import { errorText, showToast } from "../toast";
import type { ConfirmQuit } from "../types";

export function quitLines(q: ConfirmQuit): string[] {
  const lines: string[] = [];
  if (q.open > 0) lines.push(`열린 대화·터미널 ${q.open}개가 닫혀요${q.busy > 0 ? `(일하는 중 ${q.busy})` : ""}`);
  if (q.waits > 0) lines.push(`기다리는 ${t("request")} ${q.waits}개는 터미널에서 다시 물어요`);
  return lines;
}

export function initQuit(bridge: Bridge): void {
  const dialog = el("dialog", { id: "quit", class: "modal" });
  document.body.appendChild(dialog);
  bridge.listen(E.confirmQuit, (payload) => {
    const q = { open: 0, busy: 0, waits: 0, ...(payload as Partial<ConfirmQuit> | null) };
    clear(dialog);
    const stop = el("button", { type: "button", class: "danger" }, "그래도 끄기");
    const keep = el("button", { type: "button" }, "그대로 두기");
    stop.addEventListener("click", () => {
      bridge.invoke(C.quit_app).catch((err) => showToast(errorText(err), true));
    });
    keep.addEventListener("click", () => dialog.close());
    dialog.append(
      el("h2", {}, "벨모라를 끌까요?"),
      el("ul", {}, ...quitLines(q).map((line) => el("li", {}, line))),
      el("div", { class: "actions" }, keep, stop),
    );
    if (!dialog.open) dialog.showModal();
  });
}
