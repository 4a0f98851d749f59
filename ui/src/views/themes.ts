// Choosing the theme: the one of the preference at start (with its fallback),
// the welcome dialog's cards, and the theme section of the settings dialog
// (stored themes, refusals, copy, save, delete, the market).
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { append, byId, clear, el } from "../dom";
import {
  activeTheme, applyTheme, builtInThemes, copyTheme, problemsLine, readThemes, resolveTheme, type Figure, type Theme, type ThemeSet,
} from "../theme";
import { errorText, showToast } from "../toast";
import type { Prefs } from "../types";

let known: ThemeSet = { valid: [], problems: [] };

async function listThemes(bridge: Bridge): Promise<ThemeSet> {
  try {
    known = readThemes(await bridge.invoke<unknown>(C.list_themes));
  } catch {
    // Stored themes are a bonus at start; the built-in ones always work.
    known = { valid: [], problems: [] };
  }
  return known;
}

export async function startTheme(bridge: Bridge, prefs: Prefs | null): Promise<Theme> {
  const set = await listThemes(bridge);
  const theme = resolveTheme(prefs?.themeId, set.valid);
  applyTheme(theme);
  return theme;
}

function allThemes(): Theme[] {
  return [...builtInThemes, ...known.valid];
}

// Moves to another theme: saved first, then the page starts again in it.
async function choose(bridge: Bridge, theme: Theme, extra: Prefs = {}): Promise<void> {
  try {
    await bridge.invoke<Prefs>(C.set_prefs, { themeId: theme.id, ...extra });
  } catch (err) {
    showToast(errorText(err), true);
    return;
  }
  if (theme.id === activeTheme().id) return;
  if (bridge.live) location.reload();
  else {
    const url = new URL(location.href);
    url.searchParams.set("theme", theme.id);
    location.assign(url.toString());
  }
}

function spriteCanvas(theme: Theme, figure: Figure, scale = 3): HTMLCanvasElement {
  const canvas = el("canvas", { width: 16 * scale, height: 14 * scale, class: "pixel", "aria-hidden": "true" });
  const ctx = canvas.getContext("2d");
  if (!ctx) return canvas;
  theme.sprites[figure].forEach((row, y) => {
    for (let x = 0; x < row.length; x++) {
      const color = theme.sprites.colors[row[x]!];
      if (row[x] === "." || !color) continue;
      ctx.fillStyle = color;
      ctx.fillRect(x * scale, y * scale, scale, scale);
    }
  });
  return canvas;
}

const posterStyle = (p: Theme["poster"]) => (p === "scroll" ? "두루마리" : "현상금 쪽지");

function themeCard(theme: Theme, onPick: () => void): HTMLElement {
  const w = theme.terms;
  const card = el(
    "button",
    { type: "button", class: `theme-card${theme.id === activeTheme().id ? " current" : ""}`, "data-theme-id": theme.id },
    el("span", { class: "figures" }, spriteCanvas(theme, "wizard"), spriteCanvas(theme, "knight"), spriteCanvas(theme, "archer")),
    el("strong", { class: "name" }, theme.name),
    el("span", { class: "words" }, `${w.request} · ${w.approve} · ${w.always} · ${w.deny}`),
    el("span", { class: "muted" }, `${w.hall} · ${posterStyle(theme.poster)}`),
  );
  card.style.setProperty("--card-bg", theme.palette.wood);
  card.style.setProperty("--card-ink", theme.palette.ink);
  card.style.setProperty("--card-gold", theme.palette.gold);
  card.style.setProperty("--card-font", theme.displayFont);
  card.addEventListener("click", onPick);
  return card;
}

function welcome(bridge: Bridge): void {
  let dialog = document.getElementById("welcome") as HTMLDialogElement | null;
  if (!dialog) {
    dialog = el("dialog", { id: "welcome", class: "modal" });
    document.body.appendChild(dialog);
  }
  const d = dialog;
  clear(d);
  const cards = el("div", { class: "theme-cards" });
  for (const theme of allThemes()) {
    cards.appendChild(
      themeCard(theme, () => {
        d.close();
        void choose(bridge, theme, { themeChosen: true });
      }),
    );
  }
  append(d, el("h2", {}, "어떤 모습으로 쓸까요?"), el("p", { class: "muted" }, "나중에 설정에서 바꿀 수 있어요"), cards);
  d.showModal();
}

async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast("지금 테마를 복사했어요");
  } catch {
    showToast("복사하지 못했어요", true);
  }
}

interface MarketEntry {
  id: string;
  name: string;
  description?: string;
  author?: string;
  downloads?: number;
}

// A press arms the button for a few seconds; only a second press does it.
function armed(button: HTMLButtonElement, label: string, fn: () => void): void {
  let timer = 0;
  button.addEventListener("click", () => {
    if (timer) {
      clearTimeout(timer);
      timer = 0;
      button.textContent = label;
      fn();
      return;
    }
    button.textContent = "한 번 더 누르면 지워요";
    timer = window.setTimeout(() => {
      timer = 0;
      button.textContent = label;
    }, 4000);
  });
}

async function fillSection(bridge: Bridge, box: HTMLElement, seq: () => number): Promise<void> {
  const mine = seq();
  const set = await listThemes(bridge);
  if (mine !== seq()) return;
  clear(box);
  const list = el("ul", { class: "theme-list" });
  for (const theme of allThemes()) {
    const pick = el("button", { type: "button", class: "pick" }, theme.id === activeTheme().id ? "쓰는 중" : "이걸로");
    pick.disabled = theme.id === activeTheme().id;
    pick.addEventListener("click", () => void choose(bridge, theme));
    const row = el("li", { "data-theme-id": theme.id }, el("span", { class: "name" }, theme.name), el("span", { class: "muted" }, theme.author), pick);
    if (!theme.builtIn) {
      const del = el("button", { type: "button", class: "delete" }, "지우기");
      armed(del, "지우기", () => {
        bridge
          .invoke(C.delete_theme, { id: theme.id })
          .then(() => fillSection(bridge, box, seq))
          .catch((err) => showToast(errorText(err), true));
      });
      row.appendChild(del);
    }
    list.appendChild(row);
  }
  const copy = el("button", { type: "button", class: "copy" }, "지금 테마 복사");
  copy.addEventListener("click", () => void writeClipboard(copyTheme(activeTheme())));
  const folder = el("button", { type: "button" }, "테마 폴더 열기");
  folder.addEventListener("click", () => bridge.invoke(C.open_themes_folder).catch((err) => showToast(errorText(err), true)));
  const raw = el("textarea", { class: "theme-raw", rows: 4, placeholder: "테마 JSON 을 붙여 넣으세요", spellcheck: "false" });
  const save = el("button", { type: "button", class: "save" }, "테마 저장");
  save.addEventListener("click", () => {
    bridge
      .invoke<string>(C.save_theme, { raw: raw.value })
      .then((id) => {
        showToast(`테마 '${String(id)}' 를 저장했어요`);
        raw.value = "";
        return fillSection(bridge, box, seq);
      })
      .catch((err) => showToast(errorText(err), true));
  });
  const market = el("div", { class: "market" });
  const marketButton = el("button", { type: "button" }, "테마 장터 보기");
  marketButton.addEventListener("click", () => {
    clear(market);
    market.append(el("p", { class: "muted" }, "불러오는 중…"));
    bridge
      .invoke<MarketEntry[]>(C.market_list, { sort: "top" })
      .then((entries) => {
        clear(market);
        for (const m of Array.isArray(entries) ? entries : []) {
          const install = el("button", { type: "button" }, "받기");
          install.addEventListener("click", () =>
            bridge
              .invoke(C.market_install, { id: m.id })
              .then(() => fillSection(bridge, box, seq))
              .catch((err) => showToast(errorText(err), true)),
          );
          market.appendChild(el("div", { class: "market-entry" }, el("strong", {}, m.name), ` ${m.author ?? ""} · ${m.downloads ?? 0}회 `, el("span", { class: "muted" }, m.description ?? ""), install));
        }
        if (!market.firstChild) market.append(el("p", { class: "muted" }, "장터에 테마가 없어요"));
      })
      .catch((err) => {
        clear(market);
        market.append(el("p", { class: "error" }, errorText(err)));
      });
  });
  append(
    box,
    el("h3", {}, "테마"),
    list,
    set.problems.length ? el("p", { class: "problems" }, problemsLine(set.problems)) : null,
    el("div", { class: "actions" }, copy, folder, marketButton),
    raw,
    el("div", { class: "actions" }, save),
    market,
  );
}

export function initThemes(bridge: Bridge, prefs: Prefs | null): void {
  const dialog = byId<HTMLDialogElement>("settings");
  let section = dialog.querySelector<HTMLElement>("section.themes");
  if (!section) {
    section = el("section", { class: "themes" });
    dialog.insertBefore(section, dialog.querySelector("form"));
  }
  const box = section;
  let n = 0;
  const seq = () => n;
  byId("btn-settings").addEventListener("click", () => {
    n++;
    void fillSection(bridge, box, seq);
  });
  bridge.listen(E.prefs, () => {
    // Another window or the back end may have moved the theme (a deleted one
    // falls back); the page follows it.
    bridge
      .invoke<Prefs>(C.get_prefs)
      .then((p) => {
        const want = resolveTheme(p.themeId, known.valid);
        if (want.id !== activeTheme().id && bridge.live) location.reload();
      })
      .catch(() => {});
  });
  if (prefs && prefs.themeChosen === false) welcome(bridge);
}
