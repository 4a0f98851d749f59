// The usage-window gauges in the topbar: per account the five-hour and weekly
// use, from get_limits and every "limits" event.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { t } from "../terms";

interface Window {
  usedPct: number | null;
  resetsAt: number | null;
}

interface AccountLimits {
  fiveHour?: Window | null;
  sevenDay?: Window | null;
}

const pct = (w: Window | null | undefined) => (w && typeof w.usedPct === "number" ? `${Math.round(w.usedPct)}%` : "–");

export function renderStamina(box: HTMLElement, limits: unknown): void {
  clear(box);
  if (!limits || typeof limits !== "object") return;
  for (const [account, raw] of Object.entries(limits as Record<string, AccountLimits | null>)) {
    if (!raw) continue;
    const five = raw.fiveHour?.usedPct ?? 0;
    box.appendChild(
      el(
        "span",
        { class: `chip gauge${five >= 95 ? " hot" : five >= 80 ? " warm" : ""}`, title: `${t("stamina")} · ${account}` },
        `${account} 5h ${pct(raw.fiveHour)} · 7d ${pct(raw.sevenDay)}`,
      ),
    );
  }
}

export function initStamina(bridge: Bridge): void {
  const box = byId("stamina");
  bridge.listen(E.limits, (l) => renderStamina(box, l));
  bridge
    .invoke(C.get_limits)
    .then((l) => renderStamina(box, l))
    .catch(() => clear(box));
}
