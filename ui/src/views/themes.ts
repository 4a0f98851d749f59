// Choosing a theme: the welcome dialog ("어떤 모습으로 쓸까요?") on first use
// and the same cards from the settings. A choice is saved as themeId and the
// page reloads with it; outside the app the choice rides in the query.
import { C } from "../contract";
import { isNotFound, type Bridge } from "../bridge";
import { onPage } from "../page_events";
import { append, clear, el } from "../dom";
import { activeTheme, builtInThemes, type Theme } from "../terms";
import { copyThemeText, readStoredThemes } from "../themes";
import { copyText } from "./roster";
import { errorText, showToast } from "../toast";

const sceneName = (t: Theme) => (t.scene === "joseon-court" ? "어전" : "길드 홀");
const posterName = (t: Theme) => (t.poster === "scroll" ? "상소 두루마리" : "현상금 포스터");

export async function loadStoredThemes(bridge: Bridge): Promise<{ themes: Theme[]; problems: string[] }> {
  try {
    return readStoredThemes(await bridge.invoke(C.list_themes));
  } catch {
    return { themes: [], problems: [] };
  }
}

// Every theme that did not load: the files the back end leaves out of its
// list, by name, and the texts this page refused itself.
export async function themeProblems(bridge: Bridge, refused: string[] = []): Promise<string[]> {
  let files: string[] = [];
  try {
    files = (await bridge.invoke(C.theme_problems)).map((p) => `${p.file} — ${p.problem}`);
  } catch {
    /* an older back end: only this page's own refusals */
  }
  return [...files, ...refused];
}

// "읽지 못한 테마 {n}개: {problems}", or nothing when every theme loaded.
export function problemsLine(problems: string[]): HTMLElement | null {
  return problems.length ? el("p", { class: "muted theme-problems" }, `읽지 못한 테마 ${problems.length}개: ${problems.join(" / ")}`) : null;
}

export function themeCard(theme: Theme, current: boolean, choose: () => void): HTMLElement {
  const b = el(
    "button",
    { type: "button", class: `theme-card${current ? " current" : ""}`, "data-theme-id": theme.id },
    el("strong", { class: "theme-name" }, theme.name),
    el("span", { class: "figures" }, `${theme.terms.wizard} · ${theme.terms.knight} · ${theme.terms.archer}`),
    el("span", { class: "words" }, [theme.terms.request, theme.terms.approve, theme.terms.always, theme.terms.deny].join(" · ")),
    el("span", { class: "look" }, `${sceneName(theme)} · ${posterName(theme)}`),
  );
  b.style.fontFamily = theme.displayFont;
  b.addEventListener("click", choose);
  return b;
}

// A choice is saved as themeId and the page reloads with it; outside the app
// the choice rides in the query.
export async function chooseTheme(bridge: Bridge, theme: Theme): Promise<void> {
  if (!bridge.live) {
    const url = new URL(location.href);
    url.searchParams.set("theme", theme.id);
    location.href = url.toString();
    return;
  }
  try {
    await bridge.invoke(C.set_prefs, { themeId: theme.id, themeChosen: true });
    location.reload();
  } catch (err) {
    showToast(isNotFound(err) ? "테마를 저장할 곳이 아직 준비 중이에요" : errorText(err), true);
  }
}

export function initThemes(bridge: Bridge, opts: { themeChosen: boolean | undefined }): void {
  const dialog = el("dialog", { id: "welcome", class: "modal themes" });
  document.body.appendChild(dialog);
  const choose = (theme: Theme) => chooseTheme(bridge, theme);

  async function open(): Promise<void> {
    clear(dialog);
    const stored = await loadStoredThemes(bridge);
    const themes = stored.themes;
    const problems = await themeProblems(bridge, stored.problems);
    const current = activeTheme().id;
    const grid = el("div", { class: "theme-grid" }, ...[...builtInThemes, ...themes].map((t) => themeCard(t, t.id === current, () => void choose(t))));
    const copy = el("button", { type: "button", class: "copy-theme" }, "지금 테마 복사");
    copy.addEventListener("click", () => void copyText(copyThemeText(activeTheme())));
    const close = el("button", { type: "button" }, "닫기");
    close.addEventListener("click", () => {
      dialog.close();
      if (opts.themeChosen === false) {
        opts.themeChosen = true;
        bridge.invoke(C.set_prefs, { themeChosen: true }).catch(() => {});
      }
    });
    append(
      dialog,
      el("h2", {}, "어떤 모습으로 쓸까요?"),
      grid,
      problemsLine(problems),
      el("div", { class: "actions" }, copy, close),
    );
    if (!dialog.open) dialog.showModal();
  }

  onPage("themesOpen", () => void open());
  if (opts.themeChosen === false) void open();
}
