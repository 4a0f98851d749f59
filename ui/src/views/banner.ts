// The hook server's banner: shown while the server could not open its port,
// with a retry; gone once the server answers again. While the server is fine
// it tells, until they are there, that the hooks are not installed and how to
// install them: without them no agent's request reaches the app.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";

export function serverErrorText(error: string): string {
  return `⚠ 결재를 받는 곳을 열지 못했어요 — ${error}. 다른 프로그램이 같은 포트를 쓰는지 확인한 뒤 다시 시도해 주세요(그동안 결재는 터미널에서 물어요)`;
}

export const HOOKS_MISSING_TEXT =
  "ℹ Claude Code 훅이 설치되지 않아 결재가 이 앱으로 오지 않아요(에이전트는 터미널에서 물어요) — 벨모라를 끈 뒤 터미널에서 velmora --install-hooks 를 실행하고 다시 켜 주세요";

export interface Banner {
  raise: (error: string) => void;
  // Whether the hooks are missing; the hint shows while the server is fine.
  hooksMissing: (missing: boolean) => void;
}

export function initBanner(bridge: Bridge): Banner {
  const banner = el("div", { id: "server-banner", class: "banner", role: "alert", hidden: true });
  document.body.prepend(banner);
  let serverDown = false;
  let missing = false;
  const paintHint = () => {
    if (serverDown) return;
    clear(banner);
    banner.classList.toggle("hint", missing);
    if (missing) banner.append(el("span", {}, HOOKS_MISSING_TEXT));
    banner.hidden = !missing;
  };
  const raise = (error: string) => {
    serverDown = true;
    clear(banner);
    banner.classList.remove("hint");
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
    serverDown = false;
    paintHint();
  });
  bridge.listen(E.serverMoved, (port) => showToast(`결재를 받는 포트를 ${String(port)}(으)로 옮겼어요`));
  return {
    raise,
    hooksMissing: (m: boolean) => {
      missing = m;
      paintHint();
    },
  };
}
