// Theme texts from the themes folder or the market: every one is checked
// before use and turned into the effective theme, the scene's defaults filled
// in wherever the text says nothing usable.
import {
  builtInThemes, defaultAgents, paletteKeys, type Figure, type Palette, type TermKey, type Terms, type Theme,
} from "./terms";

export const THEME_TEXT_LIMIT = 262_144;

export const refusals = {
  tooBig: "테마 파일이 너무 커요(최대 256KB)",
  code: "테마에 코드처럼 보이는 내용이 있어 받지 않았어요",
  notJson: "JSON 이 아니에요",
  notObject: "테마는 JSON 객체여야 해요",
  schema: "schema 가 1 이 아니에요",
  id: "id 는 영문·숫자·-_ 2자 이상",
  builtIn: "기본 테마와 같은 id 는 쓸 수 없어요",
  name: "name 이 없어요",
} as const;

const banned = ["<script", "javascript:", "onerror=", "onload="];
const colour = /^#[0-9a-fA-F]{6}$/;
const sceneColorKeys = ["wall", "wallLine", "trim", "floor", "floorLine", "floorSeam", "rug", "rugIn", "rugTrim", "banner", "accent", "sky", "hill", "desk", "deskTop", "furniture"];
const figures: Figure[] = ["wizard", "knight", "archer"];

// Cut by characters, never through a surrogate pair.
const cut = (s: string, n: number) => Array.from(s).slice(0, n).join("");

export function filterThemeId(raw: string): string {
  return raw.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 40);
}

function colours(raw: unknown, keys: readonly string[]): Record<string, string> {
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const k of keys) {
    const v = (raw as Record<string, unknown>)[k];
    if (typeof v === "string" && colour.test(v)) out[k] = v;
  }
  return out;
}

function sprites(raw: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  const r = raw as Record<string, unknown>;
  for (const k of ["wizard", "knight", "archer", "master"]) {
    const rows = r[k];
    if (Array.isArray(rows) && rows.length === 14 && rows.every((row) => typeof row === "string" && /^[.A-Za-z0-9]{16}$/.test(row))) out[k] = rows;
  }
  if (r.colors && typeof r.colors === "object" && !Array.isArray(r.colors)) {
    const c: Record<string, string> = {};
    for (const [key, v] of Object.entries(r.colors as Record<string, unknown>)) {
      if (/^[A-Za-z0-9]$/.test(key) && typeof v === "string" && colour.test(v)) c[key] = v;
    }
    out.colors = c;
  }
  if (Array.isArray(r.tints)) out.tints = r.tints.filter((v) => typeof v === "string" && colour.test(v)).slice(0, 16);
  return out;
}

export type Checked = { ok: true; theme: Theme } | { ok: false; error: string };

export function validateTheme(raw: string): Checked {
  if (raw.length > THEME_TEXT_LIMIT) return { ok: false, error: refusals.tooBig };
  const lower = raw.toLowerCase();
  if (banned.some((w) => lower.includes(w))) return { ok: false, error: refusals.code };
  let doc: unknown;
  try {
    doc = JSON.parse(raw);
  } catch {
    return { ok: false, error: refusals.notJson };
  }
  if (!doc || typeof doc !== "object" || Array.isArray(doc)) return { ok: false, error: refusals.notObject };
  const d = doc as Record<string, unknown>;
  if (d.schema !== 1) return { ok: false, error: refusals.schema };
  const id = filterThemeId(typeof d.id === "string" ? d.id : "");
  if (id.length < 2) return { ok: false, error: refusals.id };
  if (builtInThemes.some((b) => b.id === id)) return { ok: false, error: refusals.builtIn };
  const name = typeof d.name === "string" ? cut(d.name.trim(), 40) : "";
  if (!name) return { ok: false, error: refusals.name };

  const base = d.scene === "joseon-court" ? builtInThemes[1]! : builtInThemes[0]!;
  const terms: Terms = { ...base.terms };
  if (d.terms && typeof d.terms === "object" && !Array.isArray(d.terms)) {
    for (const key of Object.keys(base.terms) as TermKey[]) {
      const v = (d.terms as Record<string, unknown>)[key];
      if (typeof v === "string" && v.trim()) terms[key] = cut(v, 60);
    }
  }
  const agents: Record<string, Figure> = { ...defaultAgents };
  if (d.agents && typeof d.agents === "object" && !Array.isArray(d.agents)) {
    for (const [agent, fig] of Object.entries(d.agents as Record<string, unknown>)) {
      if (/^[a-z0-9_-]{1,20}$/.test(agent) && figures.includes(fig as Figure)) agents[agent] = fig as Figure;
    }
  }
  const font = typeof d.displayFont === "string" && d.displayFont.length <= 120 && /^[A-Za-z0-9 '",\-\uAC00-\uD7A3\u1100-\u11FF\u3130-\u318F]+$/.test(d.displayFont)
    ? d.displayFont
    : base.displayFont;
  return {
    ok: true,
    theme: {
      id,
      name,
      author: typeof d.author === "string" ? cut(d.author, 40) : "",
      description: typeof d.description === "string" ? cut(d.description, 200) : "",
      scene: base.scene,
      poster: d.poster === "scroll" || d.poster === "bounty" ? d.poster : base.poster,
      agents,
      terms,
      palette: { ...base.palette, ...(colours(d.palette, paletteKeys) as Palette) },
      sceneColors: colours(d.sceneColors, sceneColorKeys),
      sprites: sprites(d.sprites),
      displayFont: font,
      builtIn: false,
    },
  };
}

// The stored texts that pass, and what the others got wrong.
export function readStoredThemes(texts: unknown): { themes: Theme[]; problems: string[] } {
  const themes: Theme[] = [];
  const problems: string[] = [];
  if (!Array.isArray(texts)) return { themes, problems };
  for (const raw of texts) {
    const r = typeof raw === "string" ? validateTheme(raw) : ({ ok: false, error: refusals.notJson } as Checked);
    if (r.ok) themes.push(r.theme);
    else problems.push(r.error);
  }
  return { themes, problems };
}

// "지금 테마 복사": the effective theme as a text to edit; a built-in one gets
// an id and a name of its own so it can be stored beside the original.
export function copyThemeText(theme: Theme): string {
  const own = theme.builtIn;
  const doc = {
    schema: 1,
    id: own ? `${theme.id}-my` : theme.id,
    name: own ? `${theme.name} (내 것)` : theme.name,
    author: own ? "" : theme.author,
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
