// The do-not-disturb button: while quiet time runs it shows how long (or
// "터미널만" past a day), and its menu sets quietMinutes.
import { C } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { onPage } from "../page_events";
import { byId, clear, el } from "../dom";
import { applyPrefs, currentPrefs, fitTopbar } from "../layout";
import { errorText, showToast } from "../toast";

export const quietChoices: [string, number][] = [
  ["30분", 30],
  ["1시간", 60],
  ["3시간", 180],
  ["끌 때까지", 10_000_000],
  ["지금 끄기", 0],
];

export function quietLabel(quietUntil: number | null | undefined, now: number): string {
  if (!quietUntil || quietUntil <= now) return "🔕";
  const left = quietUntil - now;
  if (left > 86_400_000) return "🔕 터미널만";
  return `🔕 ${Math.ceil(left / 60_000)}분`;
}

export function initQuiet(bridge: Bridge): void {
  const button = byId<HTMLButtonElement>("btn-quiet");
  const menu = el("div", { id: "quiet-menu", class: "menu", role: "menu", hidden: true });
  document.body.appendChild(menu);
  const paint = () => {
    button.textContent = quietLabel(currentPrefs().quietUntil, Date.now());
    button.classList.toggle("on", button.textContent !== "🔕");
    requestAnimationFrame(fitTopbar);
  };
  const choose = (minutes: number) => {
    menu.hidden = true;
    bridge
      .invoke(C.set_prefs, { quietMinutes: minutes })
      .then((p) => {
        applyPrefs(p, bridge.live);
        paint();
      })
      .catch((err) => {
        if (isNotFound(err)) showToast("방해 금지는 아직 준비 중이에요");
        else showToast(errorText(err), true);
      });
  };
  clear(menu);
  for (const [label, minutes] of quietChoices) {
    const item = el("button", { type: "button", role: "menuitem", "data-min": minutes }, label);
    item.addEventListener("click", () => choose(minutes));
    menu.appendChild(item);
  }
  button.addEventListener("click", (ev) => {
    ev.stopPropagation();
    const r = button.getBoundingClientRect();
    menu.style.top = `${r.bottom + 4}px`;
    menu.style.left = `${Math.max(4, Math.min(window.innerWidth - 150, r.left))}px`;
    menu.hidden = !menu.hidden;
  });
  document.addEventListener("click", (ev) => {
    if (!menu.hidden && !menu.contains(ev.target as Node)) menu.hidden = true;
  });
  onPage("prefsApplied", paint);
  setInterval(paint, 30_000);
  paint();
}
