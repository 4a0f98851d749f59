// The settings' theme section: the built-in and stored themes to choose,
// own themes to delete, a theme to bring in from a file or pasted text, the
// current theme to copy, the themes folder, and the market shelf.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { el } from "../dom";
import { activeTheme, builtInThemes, type Theme } from "../terms";
import { copyThemeText, THEME_TEXT_LIMIT, validateTheme } from "../themes";
import { errorText, showToast } from "../toast";
import type { MarketEntry } from "../types";
import { copyText } from "./roster";
import { chooseTheme, loadStoredThemes, problemsLine, themeCard, themeProblems } from "./themes";
import { sendPage } from "../page_events";
import { pressTwice } from "./press";
import { busy, button, note, row, section, succeeded } from "./settings_parts";

// Checks a theme text as the page would read it, then hands it to the back
// end, which checks it again and stores it.
export async function importTheme(bridge: Bridge, raw: string): Promise<string | null> {
  const checked = validateTheme(raw);
  if (!checked.ok) {
    showToast(`테마를 들여오지 못했어요: ${checked.error}`, true);
    return null;
  }
  try {
    const id = await bridge.invoke(C.save_theme, { raw });
    showToast(`테마 ‘${checked.theme.name}’를 들여왔어요`);
    return id;
  } catch (err) {
    showToast(errorText(err), true);
    return null;
  }
}

function shelf(bridge: Bridge, own: Theme[], refresh: () => void): HTMLElement {
  const box = el("div", { class: "market" }, note("테마 장터를 불러오는 중…"));
  void bridge
    .invoke(C.market_list, { sort: "top" })
    .then((entries: MarketEntry[]) => {
      if (entries.length === 0) return box.replaceChildren(note("장터에 테마가 없어요"));
      box.replaceChildren(
        el(
          "ul",
          { class: "market-list" },
          ...entries.map((m) => {
            const have = own.some((t) => t.id === m.id);
            const get = button(have ? "다시 받기" : "받기", async () => {
              const id = await busy(get, () => bridge.invoke(C.market_install, { id: m.id }));
              if (id) {
                showToast(`테마 ‘${m.name}’를 받았어요`);
                refresh();
              }
            });
            return el("li", { "data-market-id": m.id }, el("strong", {}, m.name), " ", el("span", { class: "muted" }, `${m.author} · 받은 수 ${m.downloads} — ${m.description}`), " ", get);
          }),
        ),
      );
    })
    .catch((err) => box.replaceChildren(note(`장터를 열지 못했어요: ${errorText(err)}`)));
  return box;
}

export async function themesSection(bridge: Bridge, fresh: () => boolean, refresh: () => void): Promise<HTMLElement | null> {
  const stored = await loadStoredThemes(bridge);
  const themes = stored.themes;
  const problems = await themeProblems(bridge, stored.problems);
  if (!fresh()) return null;
  const current = activeTheme().id;
  const grid = el("div", { class: "theme-grid" });
  for (const theme of [...builtInThemes, ...themes]) {
    const cell = el("div", { class: "theme-cell" }, themeCard(theme, theme.id === current, () => void chooseTheme(bridge, theme)));
    if (!builtInThemes.some((b) => b.id === theme.id)) {
      const del = el("button", { type: "button", class: "danger small", "aria-label": `${theme.name} 지우기` }, "지우기");
      pressTwice(del, 4000, async () => {
        if (await succeeded(del, () => bridge.invoke(C.delete_theme, { id: theme.id }))) refresh();
      }, "한 번 더 누르면 지워요");
      cell.append(del);
    }
    grid.append(cell);
  }
  const file = el("input", { type: "file", accept: ".json,application/json", "aria-label": "테마 파일", class: "theme-file" });
  file.addEventListener("change", async () => {
    const f = file.files?.[0];
    file.value = "";
    if (!f) return;
    if (f.size > THEME_TEXT_LIMIT) return showToast("테마 파일이 너무 커요(최대 256KB)", true);
    if (await importTheme(bridge, await f.text())) refresh();
  });
  const pasted = el("textarea", { rows: 3, name: "theme-text", placeholder: "테마 JSON 을 붙여 넣어요", "aria-label": "붙여 넣은 테마" });
  const take = button("붙여 넣은 테마 들여오기", async () => {
    if (pasted.value.trim() && (await importTheme(bridge, pasted.value))) refresh();
  });
  return section(
    "themes",
    "테마",
    grid,
    problemsLine(problems),
    row(el("label", { class: "file-pick" }, "파일에서 들여오기 ", file)),
    pasted,
    row(
      take,
      button("지금 테마 복사", () => copyText(copyThemeText(activeTheme()))),
      button("카드 크게 보기", () => {
        (document.getElementById("settings") as HTMLDialogElement | null)?.close();
        sendPage("themesOpen");
      }, "open-themes"),
      button("테마 폴더 열기", () => bridge.invoke(C.open_themes_folder).catch((err) => showToast(errorText(err), true))),
    ),
    el("h4", {}, "테마 장터"),
    shelf(bridge, themes, refresh),
  );
}
