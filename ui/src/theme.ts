// Theme records: the two built-in ones, the checks every stored theme text
// passes before the page uses it, the effective theme it builds (anything a
// text leaves out or gets wrong falls back to its scene's defaults), and
// applying one to the page.
import { courtTerms, rozidTerms, setActiveTerms, termKeys, type TermKey, type Terms } from "./terms";

export type SceneKind = "rozid-hall" | "joseon-court";
export type PosterKind = "bounty" | "scroll";
export type Figure = "wizard" | "knight" | "archer";

export const paletteKeys = ["ink", "wood", "wood2", "parch", "parch2", "seal", "gold", "muted", "ok", "bg"] as const;
export const sceneColorKeys = [
  "wall", "wallLine", "trim", "floor", "floorLine", "floorSeam", "rug", "rugIn", "rugTrim", "banner", "accent", "sky",
  "hill", "desk", "deskTop", "furniture",
] as const;
export type PaletteKey = (typeof paletteKeys)[number];
export type SceneColorKey = (typeof sceneColorKeys)[number];

export interface Sprites {
  wizard: string[];
  knight: string[];
  archer: string[];
  master: string[];
  colors: Record<string, string>;
  tints: string[];
}

export interface Theme {
  id: string;
  name: string;
  author: string;
  description: string;
  builtIn: boolean;
  scene: SceneKind;
  poster: PosterKind;
  agents: Record<string, Figure>;
  terms: Terms;
  palette: Record<PaletteKey, string>;
  sceneColors: Record<SceneColorKey, string>;
  sprites: Sprites;
  displayFont: string;
}

export const MAX_THEME_CHARS = 262_144;
export const builtInIds = ["fantasy-rozid", "joseon-court"] as const;

export const refusal = {
  tooBig: "테마 파일이 너무 커요(최대 256KB)",
  code: "테마에 코드처럼 보이는 내용이 있어 받지 않았어요",
  notJson: "JSON 이 아니에요",
  notObject: "테마는 JSON 객체여야 해요",
  schema: "schema 가 1 이 아니에요",
  id: "id 는 영문·숫자·-_ 2자 이상",
  builtInId: "기본 테마와 같은 id 는 쓸 수 없어요",
  name: "name 이 없어요",
} as const;

const bannedWords = ["<script", "javascript:", "onerror=", "onload="];
const colorRe = /^#[0-9a-fA-F]{6}$/;
const agentRe = /^[a-z0-9_-]{1,20}$/;
const spriteRowRe = /^[.a-zA-Z0-9]{16}$/;
const spriteKeyRe = /^[a-zA-Z0-9]$/;
// Letters, digits, blanks, quotes, commas, hyphens and Hangul only: the value
// goes into a style variable, so nothing that could close or extend it.
const fontRe = /^[A-Za-z0-9 '",\-\u1100-\u11FF\u3131-\u318E\uAC00-\uD7A3]{1,120}$/;

// Figures are 14 rows of 16; "." is empty. Shared by both scenes, which dress
// them in their own colours.
const wizardRows = [
  ".......hh.......",
  "......hhhh......",
  ".....hhhhhh.....",
  "....hhhhhhhh....",
  "...hhhhhhhhhh...",
  ".....ssssss.....",
  ".....sessse..t..",
  ".....ssssss..t..",
  "....rrrrrrrr.t..",
  "...rrrrrrrrrrt..",
  "...rrrbbbbrrrt..",
  "...rrrrrrrrrrt..",
  "....rrrrrrrr.t..",
  "....kk....kk....",
];
const knightRows = [
  "......aaaa......",
  ".....aaaaaa.....",
  ".....assssa.....",
  ".....sessse.....",
  ".....ssssss.....",
  "....aaaaaaaa.w..",
  "...aarrrrrraaw..",
  "..saarrrrrraaw..",
  "..saarrbbrraaw..",
  "...aarrrrrraat..",
  "....rrrrrrrr....",
  "....rr....rr....",
  "....aa....aa....",
  "....kk....kk....",
];
const archerRows = [
  ".....hhhhhh.....",
  "....hhhhhhhh....",
  ".....ssssss..t..",
  ".....sessse...t.",
  ".....ssssss...t.",
  "....rrrrrrrr..t.",
  "...srrrrrrrrs.t.",
  "...srrbbbbrrs.t.",
  "....rrrrrrrr..t.",
  "....rrrrrrrr.t..",
  "....rr....rr....",
  "....rr....rr....",
  "....kk....kk....",
  "................",
];
const masterRows = [
  "......gggg......",
  ".....gaggag.....",
  ".....ssssss.....",
  ".....sessse.....",
  ".....ssssss.....",
  "....rrrrrrrr....",
  "...rrrrggrrrr...",
  "..srrrrggrrrrs..",
  "..srrrbbbbrrrs..",
  "...rrrrrrrrrr...",
  "...rrrrrrrrrr...",
  "...rrrrrrrrrr...",
  "....kk....kk....",
  "................",
];

interface SceneDefaults {
  poster: PosterKind;
  terms: Terms;
  palette: Record<PaletteKey, string>;
  sceneColors: Record<SceneColorKey, string>;
  sprites: Sprites;
  displayFont: string;
}

const defaults: Record<SceneKind, SceneDefaults> = {
  "rozid-hall": {
    poster: "bounty",
    terms: rozidTerms,
    palette: {
      ink: "#f3e9d2", wood: "#3a2a1e", wood2: "#4a3626", parch: "#efe2c2", parch2: "#e3d1a8", seal: "#b8323a",
      gold: "#d9a441", muted: "#a89a86", ok: "#5fa45a", bg: "#1b1522",
    },
    sceneColors: {
      wall: "#5b4636", wallLine: "#4a3829", trim: "#7a5a3a", floor: "#8a6a48", floorLine: "#765a3c", floorSeam: "#6a4f34",
      rug: "#7d2b2f", rugIn: "#a23c3f", rugTrim: "#d9a441", banner: "#6b2a5e", accent: "#d9a441", sky: "#2b3f6b",
      hill: "#35543c", desk: "#5a3a22", deskTop: "#8a5a32", furniture: "#4e3522",
    },
    sprites: {
      wizard: wizardRows, knight: knightRows, archer: archerRows, master: masterRows,
      colors: { h: "#4b3f9e", s: "#f1c8a0", e: "#2a1d14", r: "#5a4fc0", b: "#d9a441", t: "#9a6a3a", k: "#3a2a1e", a: "#b8bcc8", w: "#dfe3ea", g: "#e8c04a" },
      tints: ["#5a4fc0", "#3f8f5a", "#b8323a", "#2f7fb0", "#c07a2f", "#8a4fb0"],
    },
    displayFont: `"Batang", "바탕", "Nanum Myeongjo", Georgia, serif`,
  },
  "joseon-court": {
    poster: "scroll",
    terms: courtTerms,
    palette: {
      ink: "#f5ecd8", wood: "#4a1f1a", wood2: "#5e2a22", parch: "#f2e6c9", parch2: "#e6d3a6", seal: "#c0392b",
      gold: "#e0b64f", muted: "#b09a84", ok: "#4f9a6a", bg: "#1a1414",
    },
    sceneColors: {
      wall: "#8c2f25", wallLine: "#6e231c", trim: "#2f6b55", floor: "#b08d5c", floorLine: "#9a7a4c", floorSeam: "#856a42",
      rug: "#a8322a", rugIn: "#c8463a", rugTrim: "#e0b64f", banner: "#1f4f7a", accent: "#e0b64f", sky: "#3a6f8f",
      hill: "#4f7a4a", desk: "#8a2a20", deskTop: "#c9a24a", furniture: "#5e2a22",
    },
    sprites: {
      wizard: wizardRows, knight: knightRows, archer: archerRows, master: masterRows,
      colors: { h: "#1d1d24", s: "#f0c9a2", e: "#1d140e", r: "#2f6b8f", b: "#e0b64f", t: "#6e4a2a", k: "#1d1d24", a: "#7a2a24", w: "#d8dde4", g: "#e0b64f" },
      tints: ["#2f6b8f", "#8c2f25", "#3f7a4f", "#6b4f9a", "#a0702a", "#2f4f6b"],
    },
    displayFont: `"Gungsuh", "궁서", "GungSeo", "Batang", serif`,
  },
};

const defaultAgents: Record<string, Figure> = { claude: "wizard", codex: "archer", gemini: "knight" };

function builtIn(id: string, name: string, scene: SceneKind): Theme {
  const d = defaults[scene];
  return {
    id, name, author: "벨모라", description: "", builtIn: true, scene, poster: d.poster, agents: { ...defaultAgents },
    terms: { ...d.terms }, palette: { ...d.palette }, sceneColors: { ...d.sceneColors },
    sprites: { ...d.sprites, colors: { ...d.sprites.colors }, tints: [...d.sprites.tints] }, displayFont: d.displayFont,
  };
}

export const builtInThemes: Theme[] = [builtIn("fantasy-rozid", "판타지 길드", "rozid-hall"), builtIn("joseon-court", "조선 어전", "joseon-court")];
export const defaultTheme = builtInThemes[0]!;

const chars = (s: string) => Array.from(s);
const cut = (s: string, n: number) => chars(s).slice(0, n).join("");

// The id a theme text stands for: ASCII letters, digits, "_" and "-" only, at
// most 40 of them, the same id the back end names its file by.
export function themeIdOf(raw: unknown): string {
  return typeof raw === "string" ? raw.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 40) : "";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function colors<K extends string>(keys: readonly K[], given: unknown, fallback: Record<K, string>): Record<K, string> {
  const out = { ...fallback };
  if (!isObject(given)) return out;
  for (const k of keys) {
    const v = given[k];
    if (typeof v === "string" && colorRe.test(v)) out[k] = v;
  }
  return out;
}

function sprites(given: unknown, fallback: Sprites): Sprites {
  const out: Sprites = { ...fallback, colors: { ...fallback.colors }, tints: [...fallback.tints] };
  if (!isObject(given)) return out;
  for (const k of ["wizard", "knight", "archer", "master"] as const) {
    const rows = given[k];
    if (Array.isArray(rows) && rows.length === 14 && rows.every((r) => typeof r === "string" && spriteRowRe.test(r))) out[k] = rows as string[];
  }
  if (isObject(given.colors)) {
    for (const [k, v] of Object.entries(given.colors)) {
      if (spriteKeyRe.test(k) && typeof v === "string" && colorRe.test(v)) out.colors[k] = v;
    }
  }
  if (Array.isArray(given.tints)) {
    const tints = given.tints.filter((v): v is string => typeof v === "string" && colorRe.test(v)).slice(0, 16);
    if (tints.length) out.tints = tints;
  }
  return out;
}

export type Checked = { ok: true; theme: Theme } | { ok: false; error: string };

// Checks one stored theme text and builds the theme it describes.
export function validateTheme(raw: string): Checked {
  const refuse = (error: string): Checked => ({ ok: false, error });
  if (raw.length > MAX_THEME_CHARS && chars(raw).length > MAX_THEME_CHARS) return refuse(refusal.tooBig);
  const lower = raw.toLowerCase();
  if (bannedWords.some((w) => lower.includes(w))) return refuse(refusal.code);
  let doc: unknown;
  try {
    doc = JSON.parse(raw);
  } catch {
    return refuse(refusal.notJson);
  }
  if (!isObject(doc)) return refuse(refusal.notObject);
  if (doc.schema !== 1) return refuse(refusal.schema);
  const id = themeIdOf(doc.id);
  if (id.length < 2) return refuse(refusal.id);
  if ((builtInIds as readonly string[]).includes(id)) return refuse(refusal.builtInId);
  const name = typeof doc.name === "string" ? cut(doc.name.trim(), 40) : "";
  if (!name) return refuse(refusal.name);

  const scene: SceneKind = doc.scene === "joseon-court" ? "joseon-court" : "rozid-hall";
  const d = defaults[scene];
  const terms: Terms = { ...d.terms };
  if (isObject(doc.terms)) {
    for (const k of termKeys) {
      const v = doc.terms[k];
      if (typeof v === "string" && v.trim()) terms[k as TermKey] = cut(v, 60);
    }
  }
  const agents: Record<string, Figure> = { ...defaultAgents };
  if (isObject(doc.agents)) {
    for (const [k, v] of Object.entries(doc.agents)) {
      if (agentRe.test(k) && (v === "wizard" || v === "knight" || v === "archer")) agents[k] = v;
    }
  }
  const font = typeof doc.displayFont === "string" && fontRe.test(doc.displayFont) ? doc.displayFont : d.displayFont;
  return {
    ok: true,
    theme: {
      id,
      name,
      author: typeof doc.author === "string" ? cut(doc.author, 40) : "",
      description: typeof doc.description === "string" ? cut(doc.description, 200) : "",
      builtIn: false,
      scene,
      poster: doc.poster === "scroll" || doc.poster === "bounty" ? doc.poster : d.poster,
      agents,
      terms,
      palette: colors(paletteKeys, doc.palette, d.palette),
      sceneColors: colors(sceneColorKeys, doc.sceneColors, d.sceneColors),
      sprites: sprites(doc.sprites, d.sprites),
      displayFont: font,
    },
  };
}

export interface ThemeSet {
  valid: Theme[];
  problems: string[];
}

// The texts list_themes gave, split into usable themes and refusals.
export function readThemes(texts: unknown): ThemeSet {
  const set: ThemeSet = { valid: [], problems: [] };
  if (!Array.isArray(texts)) return set;
  for (const raw of texts) {
    const r = typeof raw === "string" ? validateTheme(raw) : ({ ok: false, error: refusal.notJson } as Checked);
    if (r.ok) set.valid.push(r.theme);
    else set.problems.push(r.error);
  }
  return set;
}

export function problemsLine(problems: string[]): string {
  return `읽지 못한 테마 ${problems.length}개: ${problems.join(" / ")}`;
}

// The built-in theme of that id, else the first valid stored one, else the guild hall.
export function resolveTheme(themeId: unknown, stored: Theme[]): Theme {
  return builtInThemes.find((t) => t.id === themeId) ?? stored.find((t) => t.id === themeId) ?? defaultTheme;
}

// "지금 테마 복사": the effective theme as an editable text; a built-in one
// gets an id and name of its own so it can be saved beside the original.
export function copyTheme(theme: Theme): string {
  const doc = {
    schema: 1,
    id: theme.builtIn ? `${theme.id}-my` : theme.id,
    name: theme.builtIn ? `${theme.name} (내 것)` : theme.name,
    author: theme.builtIn ? "" : theme.author,
    description: theme.description,
    scene: theme.scene,
    poster: theme.poster,
    agents: theme.agents,
    terms: theme.terms,
    palette: theme.palette,
    sceneColors: theme.sceneColors,
    sprites: theme.sprites,
    displayFont: theme.displayFont,
  };
  return JSON.stringify(doc, null, 2);
}

export function figureOf(theme: Theme, agent: string): Figure {
  return theme.agents[agent] ?? "wizard";
}

type ThemeListener = (theme: Theme) => void;
const listeners: ThemeListener[] = [];
let active: Theme = defaultTheme;

export function activeTheme(): Theme {
  return active;
}

export function onTheme(fn: ThemeListener): void {
  listeners.push(fn);
}

const cssVar: Record<PaletteKey, string> = {
  ink: "--ink", wood: "--wood", wood2: "--wood-2", parch: "--parch", parch2: "--parch-2", seal: "--seal", gold: "--gold",
  muted: "--muted", ok: "--ok", bg: "--bg",
};

export function applyTheme(theme: Theme, root: Document = document): void {
  active = theme;
  setActiveTerms(theme.terms);
  const html = root.documentElement;
  for (const k of paletteKeys) html.style.setProperty(cssVar[k], theme.palette[k]);
  html.style.setProperty("--display", theme.displayFont);
  html.dataset.theme = theme.scene;
  html.dataset.poster = theme.poster;
  root.title = theme.terms.app;
  // Terms go in as text only: a term that looks like markup stays text.
  const termOf = (k: string | undefined) => (k && k in theme.terms ? theme.terms[k as TermKey] : null);
  root.querySelectorAll<HTMLElement>("[data-t]").forEach((n) => {
    const v = termOf(n.dataset.t);
    if (v !== null) n.textContent = v;
  });
  root.querySelectorAll<HTMLElement>("[data-t-title]").forEach((n) => {
    const v = termOf(n.dataset.tTitle);
    if (v !== null) n.title = v;
  });
  root.querySelectorAll<HTMLElement>("[data-t-label]").forEach((n) => {
    const v = termOf(n.dataset.tLabel);
    if (v !== null) n.setAttribute("aria-label", v);
  });
  for (const fn of listeners) fn(theme);
}
