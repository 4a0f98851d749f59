// The hook server's banner: shown while the server could not open its port,
// with a retry; gone once the server answers again.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";

export function serverErrorText(error: string): string {
  return `⚠ 결재를 받는 곳을 열지 못했어요 — ${error}. 다른 프로그램이 같은 포트를 쓰는지 확인한 뒤 다시 시도해 주세요(그동안 결재는 터미널에서 물어요)`;
}

export function initBanner(bridge: Bridge): { raise: (error: string) => void } {
  const banner = el("div", { id: "server-banner", class: "banner", role: "alert", hidden: true });
  document.body.prepend(banner);
  const raise = (error: string) => {
    clear(banner);
    const retry = el("button", { type: "button" }, "다시 시도");
    retry.addEventListener("click", () => {
      retry.disabled = true;
      bridge
        .invoke(C.retry_server)
        .catch((err) => showToast(errorText(err), true))
        .finally(() => (retry.disabled = false));
    });
    banner.append(el("span", {}, serverErrorText(error)), retry);
    banner.hidden = false;
  };
  bridge.listen(E.serverError, (p) => raise(typeof p === "string" ? p : String(p)));
  bridge.listen(E.serverOk, () => {
    banner.hidden = true;
  });
  bridge.listen(E.serverMoved, (port) => showToast(`결재를 받는 포트를 ${String(port)}(으)로 옮겼어요`));
  return { raise };
}
