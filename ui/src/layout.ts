// Preferences that shape the page: reduced motion, the soft look, zoom outside
// the app, the compact layout (small-window mode or narrower than 560 px) and
// the topbar's tb1..tb7 steps when its tools do not fit.
import type { Prefs } from "./types";
import { sendPage } from "./page_events";

let prefs: Partial<Prefs> = {};
const reducedQuery = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;

export function motionReduced(p: Partial<Prefs>): boolean {
  return p.motion === "calm" || ((p.motion === "auto" || p.motion === undefined) && !!reducedQuery?.matches);
}

let fitted = "";

// Measuring the bar forces a layout of the whole page, so it is redone only
// when what the bar holds or the window's width changed.
export function fitTopbar(): void {
  const bar = document.getElementById("topbar");
  if (!bar) return;
  const signature = `${window.innerWidth}|${document.body.className}|${bar.textContent}`;
  if (signature === fitted) return;
  fitted = signature;
  for (let i = 1; i <= 7; i++) bar.classList.remove(`tb${i}`);
  const tools = bar.querySelector<HTMLElement>(".tools");
  // The tools end inside the bar's padding when they do not fit, so the
  // content's scroll width alone does not show it.
  const overflows = () => {
    const right = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight || "0");
    return bar.scrollWidth > bar.clientWidth + 1 || (tools !== null && tools.getBoundingClientRect().right > right + 0.5);
  };
  for (let i = 1; i <= 7 && overflows(); i++) bar.classList.add(`tb${i}`);
}

export function applyLayout(live: boolean): void {
  const body = document.body;
  const reduced = motionReduced(prefs);
  body.classList.toggle("reduced", reduced);
  body.classList.toggle("soft", prefs.look === "soft");
  body.classList.toggle("compact", prefs.mini === true || window.innerWidth < 560);
  body.classList.toggle("mini", prefs.mini === true);
  // The two window toggles show whether they are on.
  document.getElementById("btn-mini")?.setAttribute("aria-pressed", String(prefs.mini === true));
  document.getElementById("btn-top")?.setAttribute("aria-pressed", String(prefs.alwaysOnTop === true));
  if (!live && typeof prefs.uiScale === "number" && prefs.uiScale > 0) {
    document.documentElement.style.zoom = String(prefs.uiScale);
  }
  sendPage("motion", reduced);
  fitTopbar();
}

export function applyPrefs(next: Partial<Prefs>, live: boolean): void {
  prefs = next;
  applyLayout(live);
  sendPage("prefsApplied");
}

export function currentPrefs(): Partial<Prefs> {
  return prefs;
}

export function watchLayout(live: boolean): void {
  window.addEventListener("resize", () => applyLayout(live));
  reducedQuery?.addEventListener("change", () => applyLayout(live));
}
