// How the room looks under a theme: its scene colours and pixel figures, the
// theme's own values where it gives usable ones (the theme check keeps only
// those), the scene's defaults for everything else.
import type { Figure, Theme } from "../terms";

export const sceneColorKeys = [
  "wall", "wallLine", "trim", "floor", "floorLine", "floorSeam", "rug", "rugIn", "rugTrim", "banner", "accent", "sky",
  "hill", "desk", "deskTop", "furniture",
] as const;
export type SceneColorKey = (typeof sceneColorKeys)[number];
export type SpriteKey = Figure | "master";

export interface Look {
  colors: Record<SceneColorKey, string>;
  sprites: Record<SpriteKey, string[]>;
  // One letter or digit of a figure row to its colour.
  marks: Record<string, string>;
  tints: string[];
}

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

const sprites = { wizard: wizardRows, knight: knightRows, archer: archerRows, master: masterRows };

const defaults: Record<Theme["scene"], Look> = {
  "rozid-hall": {
    colors: {
      wall: "#5b4636", wallLine: "#4a3829", trim: "#7a5a3a", floor: "#8a6a48", floorLine: "#765a3c", floorSeam: "#6a4f34",
      rug: "#7d2b2f", rugIn: "#a23c3f", rugTrim: "#d9a441", banner: "#6b2a5e", accent: "#d9a441", sky: "#2b3f6b",
      hill: "#35543c", desk: "#5a3a22", deskTop: "#8a5a32", furniture: "#4e3522",
    },
    sprites,
    marks: { h: "#4b3f9e", s: "#f1c8a0", e: "#2a1d14", r: "#5a4fc0", b: "#d9a441", t: "#9a6a3a", k: "#3a2a1e", a: "#b8bcc8", w: "#dfe3ea", g: "#e8c04a" },
    tints: ["#5a4fc0", "#3f8f5a", "#b8323a", "#2f7fb0", "#c07a2f", "#8a4fb0"],
  },
  "joseon-court": {
    colors: {
      wall: "#8c2f25", wallLine: "#6e231c", trim: "#2f6b55", floor: "#b08d5c", floorLine: "#9a7a4c", floorSeam: "#856a42",
      rug: "#a8322a", rugIn: "#c8463a", rugTrim: "#e0b64f", banner: "#1f4f7a", accent: "#e0b64f", sky: "#3a6f8f",
      hill: "#4f7a4a", desk: "#8a2a20", deskTop: "#c9a24a", furniture: "#5e2a22",
    },
    sprites,
    marks: { h: "#1d1d24", s: "#f0c9a2", e: "#1d140e", r: "#2f6b8f", b: "#e0b64f", t: "#6e4a2a", k: "#1d1d24", a: "#7a2a24", w: "#d8dde4", g: "#e0b64f" },
    tints: ["#2f6b8f", "#8c2f25", "#3f7a4f", "#6b4f9a", "#a0702a", "#2f4f6b"],
  },
};

export function defaultLook(scene: Theme["scene"]): Look {
  return defaults[scene];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const colour = /^#[0-9a-fA-F]{6}$/;
const row = /^[.A-Za-z0-9]{16}$/;

// The theme's values over its scene's defaults. The values are checked again
// here, so a theme record built anywhere else cannot put anything else in.
export function lookOf(theme: Theme): Look {
  const base = defaults[theme.scene] ?? defaults["rozid-hall"];
  const colors = { ...base.colors };
  const given = isRecord(theme.sceneColors) ? theme.sceneColors : {};
  for (const k of sceneColorKeys) {
    const v = given[k];
    if (typeof v === "string" && colour.test(v)) colors[k] = v;
  }
  const sp = isRecord(theme.sprites) ? theme.sprites : {};
  const out: Record<SpriteKey, string[]> = { ...base.sprites };
  for (const k of ["wizard", "knight", "archer", "master"] as const) {
    const rows = sp[k];
    if (Array.isArray(rows) && rows.length === 14 && rows.every((r) => typeof r === "string" && row.test(r))) out[k] = rows as string[];
  }
  const marks = { ...base.marks };
  if (isRecord(sp.colors)) {
    for (const [k, v] of Object.entries(sp.colors)) if (/^[A-Za-z0-9]$/.test(k) && typeof v === "string" && colour.test(v)) marks[k] = v;
  }
  const tints = Array.isArray(sp.tints) ? sp.tints.filter((v): v is string => typeof v === "string" && colour.test(v)).slice(0, 16) : [];
  return { colors, sprites: out, marks, tints: tints.length ? tints : base.tints };
}
