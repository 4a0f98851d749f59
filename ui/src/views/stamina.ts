// The usage-window gauges in the topbar: per account with data the five-hour,
// weekly and spend use, warn from 80 % and crit from 95 %, an expired window
// counting as 0; without data one button that leads to the status-line
// settings. They refresh every 30 s.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { sendPage } from "../page_events";
import { byId, clear, el } from "../dom";
import { t } from "../terms";
import { fitTopbar } from "../layout";

interface UsageWindow {
  usedPct?: number | null;
  resetsAt?: number | null;
}

interface AccountLimits {
  updated?: number | null;
  fiveHour?: UsageWindow | null;
  sevenDay?: UsageWindow | null;
  spendPct?: number | null;
}

// Reset times may come in seconds or milliseconds.
const asMs = (v: number) => (v < 1e12 ? v * 1000 : v);

export function gaugeLevel(pct: number): "" | "warn" | "crit" {
  return pct >= 95 ? "crit" : pct >= 80 ? "warn" : "";
}

export function windowPct(w: UsageWindow | null | undefined, now: number): number | null {
  if (!w || typeof w.usedPct !== "number" || !Number.isFinite(w.usedPct)) return null;
  if (typeof w.resetsAt === "number" && asMs(w.resetsAt) <= now) return 0;
  return w.usedPct;
}

// "{d}일" from a day on, else "{h}:{mm}".
export function resetText(resetsAt: number | null | undefined, now: number): string {
  if (typeof resetsAt !== "number" || asMs(resetsAt) <= now) return "";
  const left = asMs(resetsAt) - now;
  if (left >= 86_400_000) return `${Math.floor(left / 86_400_000)}일`;
  const mins = Math.floor(left / 60_000);
  return `${Math.floor(mins / 60)}:${String(mins % 60).padStart(2, "0")}`;
}

export function renderStamina(box: HTMLElement, limits: unknown, now = Date.now()): void {
  clear(box);
  const entries =
    limits && typeof limits === "object" && !Array.isArray(limits)
      ? Object.entries(limits as Record<string, AccountLimits | null>).filter(([, v]) => v && typeof v === "object")
      : [];
  const shown: HTMLElement[] = [];
  for (const [account, raw] of entries) {
    const parts: [string, number | null, string][] = [
      ["5시간", windowPct(raw!.fiveHour, now), resetText(raw!.fiveHour?.resetsAt, now)],
      ["주간", windowPct(raw!.sevenDay, now), resetText(raw!.sevenDay?.resetsAt, now)],
      ["지출", typeof raw!.spendPct === "number" ? raw!.spendPct : null, ""],
    ];
    const gauges = parts
      .filter(([, pct]) => pct !== null)
      .map(([label, pct, reset]) =>
        el(
          "span",
          { class: `gauge ${gaugeLevel(pct!)}`.trim(), "data-kind": label, title: reset ? `${label} · ${reset} 뒤 다시 차요` : label },
          `${label} ${Math.round(pct!)}%`,
          reset ? el("small", {}, ` ${reset}`) : null,
        ),
      );
    if (gauges.length === 0) continue;
    shown.push(el("span", { class: "account", title: `${t("stamina")} · ${account}` }, entries.length > 1 ? el("b", {}, account) : null, ...gauges));
  }
  if (shown.length === 0) {
    const none = el("button", { type: "button", class: "stamina-none" }, `${t("stamina")} —`);
    none.addEventListener("click", () => sendPage("settings", "statusline"));
    box.appendChild(none);
    return;
  }
  box.append(...shown);
}

export function initStamina(bridge: Bridge): void {
  const box = byId("stamina");
  let last: unknown = null;
  const paint = (l: unknown) => {
    last = l;
    renderStamina(box, l);
    // The gauges change the topbar's width.
    requestAnimationFrame(fitTopbar);
  };
  const load = () => bridge.invoke(C.get_limits).then(paint, () => paint(last));
  bridge.listen(E.limits, paint);
  void load();
  setInterval(load, 30_000);
}
