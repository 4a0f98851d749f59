// The animated room, drawn with PixiJS (its no-eval build, since the page's
// policy allows no eval): walls, floor and rug in the theme's scene colours,
// the master behind the desk, one pixel figure per session with its context
// bar and goal progress, and the clickable places; over it, on a canvas of
// its own, each figure's name and tool, its bubble and the seal's stamps.
// This module is loaded only when the scene starts; any failure in it is
// caught by the caller (hall.ts), which keeps the plain hall.
//
// The pixel room is drawn at its own resolution (one logical pixel, SCALE
// screen pixels) and scaled up unsmoothed: the same picture for a ninth of
// the pixels, which is what software WebGL (no GPU) pays for and what the
// page's compositor reads back after every drawing. The words need the full
// resolution and change far less often than the figures step, so they live
// on a plain 2D canvas that is drawn again only when they change.
import "pixi.js/unsafe-eval";
import { autoDetectRenderer, Container, Graphics, Rectangle, Sprite, Texture, Ticker, type Renderer } from "pixi.js";
import { t, type Figure, type Theme } from "../terms";
import { lookOf, type Look } from "./look";
import type { Session } from "../types";
import { figuresOf, placeTags, roomLayout, sameFigure, SCALE, type FigureModel, type Place, type Rect, type RoomLayout } from "./model";

export interface RoomHooks {
  place(place: Place): void;
  figure(id: string, at: { x: number; y: number }): void;
  // The renderer failed after start (a lost context, an error in a frame).
  broken(why: string): void;
}

// A box on the hall in CSS pixels, named by the session it belongs to.
export interface SceneBox {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface SceneStats {
  frames: number;
  renders: number;
  avgMs: number;
  p95Ms: number;
  running: boolean;
  renderer: string;
  places: Record<Place, { x: number; y: number; w: number; h: number }>;
  // Each figure, and whether it has a word for a bubble.
  figures: (SceneBox & { says: boolean })[];
  // The name labels and speech bubbles that are shown, as drawn.
  labels: SceneBox[];
  bubbles: SceneBox[];
}

export interface Room {
  update(list: Session[]): void;
  setRunning(on: boolean): void;
  setReduced(on: boolean): void;
  resetFigure(id: string): void;
  stats(): SceneStats;
  destroy(): void;
}

const FPS_CAP = 30;
const BUBBLE_H = 20;
const LABEL_LINE = 13;
// The dark edge around a label's letters.
const LABEL_EDGE = 3;
const STAMP_MS = 900;

interface FigureView {
  model: FigureModel;
  node: Container;
  body: Sprite;
  bar: Graphics;
  // Where the user dragged it, in logical pixels; null keeps its slot.
  dragged: { x: number; y: number } | null;
  // Lets go of the stage's pointer moves when the figure leaves.
  release: () => void;
  home: { x: number; y: number };
  // The label's lines in full (name and tool) and short (the name), the
  // bubble's word, with their sizes, measured when they changed.
  full: string[];
  short: string[];
  say: string;
  fullSize: { w: number; h: number };
  shortSize: { w: number; h: number } | null;
  bubbleSize: { w: number; h: number } | null;
  // Where its tags are drawn, in CSS pixels; null when left out.
  label: Rect | null;
  shortLabel: boolean;
  bubble: Rect | null;
}

interface Stamp {
  x: number;
  y: number;
  life: number;
}

function spriteTexture(look: Look, figure: Figure | "master", tint: string | null): Texture {
  const rows = look.sprites[figure];
  const canvas = document.createElement("canvas");
  canvas.width = 16;
  canvas.height = 14;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("2d context unavailable");
  rows.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) {
      const ch = row[x]!;
      if (ch === ".") continue;
      const color = ch === "r" && tint ? tint : look.marks[ch];
      if (!color) continue;
      ctx.fillStyle = color;
      ctx.fillRect(x, y, 1, 1);
    }
  });
  const tex = Texture.from(canvas);
  tex.source.scaleMode = "nearest";
  return tex;
}

// The room's size in logical pixels for a hall of that many CSS pixels: the
// last pixel row and column may reach a little past the hall's edge.
const logical = (css: number) => Math.max(1, Math.ceil(css / SCALE));

// `over` are the page's own elements laid over the hall (the cost button):
// no label or bubble goes under them.
export async function createRoom(host: HTMLElement, theme: Theme, hooks: RoomHooks, over: HTMLElement[] = []): Promise<Room> {
  const look = lookOf(theme);
  const renderer: Renderer = await autoDetectRenderer({
    preference: ["webgl"],
    width: logical(host.clientWidth),
    height: logical(host.clientHeight),
    resolution: 1,
    autoDensity: false,
    antialias: false,
    backgroundAlpha: 0,
    failIfMajorPerformanceCaveat: false,
  });
  const canvas = renderer.canvas as HTMLCanvasElement;
  canvas.classList.add("scene-canvas");
  const words = document.createElement("canvas");
  words.className = "scene-words";
  words.setAttribute("aria-hidden", "true");
  host.prepend(canvas, words);
  try {
    const ctx = words.getContext("2d");
    if (!ctx) throw new Error("2D 그리기를 쓸 수 없어요");
    return build(host, theme, hooks, renderer, canvas, words, ctx, look, over);
  } catch (err) {
    // Half a room is no room: the renderer and its canvases go with it.
    canvas.remove();
    words.remove();
    renderer.destroy();
    throw err;
  }
}

function build(
  host: HTMLElement,
  theme: Theme,
  hooks: RoomHooks,
  renderer: Renderer,
  canvas: HTMLCanvasElement,
  words: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  look: Look,
  over: HTMLElement[],
): Room {
  // The hall's size as last observed; read from the layout only here, at
  // start, and otherwise in the resize observer, so a state change never
  // makes the page lay itself out in the middle of its own changes.
  let size = { w: Math.max(1, host.clientWidth), h: Math.max(1, host.clientHeight) };
  // Where the elements laid over the hall are, in the hall's pixels; read
  // with the size.
  let covered: Rect[] = [];
  const readCovered = () => {
    const base = host.getBoundingClientRect();
    covered = over
      .map((e) => e.getBoundingClientRect())
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => ({ x: r.left - base.left, y: r.top - base.top, w: r.width, h: r.height }));
  };
  readCovered();

  const stage = new Container();
  const world = new Container();
  stage.addChild(world);
  stage.eventMode = "static";
  const backdrop = new Graphics();
  const floorLayer = new Container();
  world.addChild(backdrop, floorLayer);
  const placeNodes = new Map<Place, Graphics>();
  const textures = new Map<string, Texture>();
  const tex = (figure: Figure | "master", tint: string | null) => {
    const key = `${figure}:${tint ?? ""}`;
    let hit = textures.get(key);
    if (!hit) textures.set(key, (hit = spriteTexture(look, figure, tint)));
    return hit;
  };
  const master = new Sprite(tex("master", null));
  world.addChild(master);
  const views = new Map<string, FigureView>();
  let layout: RoomLayout = roomLayout(size.w, size.h, 0);
  let running = false;
  let reduced = false;
  // The pixel room changed and the next tick draws it.
  let dirty = true;
  // The words changed (or a stamp is fading) and the next tick draws them.
  let wordsDirty = true;
  const stamps: Stamp[] = [];
  // The newest session list, not yet taken into the figures.
  let incoming: Session[] | null = null;
  // The slots (count or size changed), the room's drawing (size changed),
  // the tags (a figure moved, came, went or changed its words).
  let relayout = true;
  let redrawRoom = true;
  let retag = true;
  let sized = { w: 0, h: 0 };
  // Ticks of the capped ticker, and of those the ones that drew.
  let frames = 0;
  let renders = 0;
  let time = 0;
  const durations: number[] = [];
  let dead = false;
  const c = look.colors;
  const pal = (k: keyof Theme["palette"]) => theme.palette[k] ?? "#888888";
  const labelFont = `11px system-ui, "Noto Sans CJK KR", sans-serif`;
  const bubbleFont = `12px ${theme.displayFont}`;
  const sealFont = `16px ${theme.displayFont}`;
  const ratio = () => Math.min(window.devicePixelRatio || 1, 2);
  const widthOf = (text: string, font: string) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };

  function drawRoom(): void {
    const { width: w, height: h, wallH, places } = layout;
    const g = backdrop.clear();
    g.rect(0, 0, w, wallH).fill(c.wall);
    for (let y = 6; y < wallH; y += 8) g.rect(0, y, w, 1).fill(c.wallLine);
    // A window with the sky and hills.
    const winX = Math.round(w * 0.68);
    g.rect(winX, 6, 34, wallH - 20).fill(c.trim);
    g.rect(winX + 2, 8, 30, wallH - 24).fill(c.sky);
    g.rect(winX + 2, wallH - 24, 30, 8).fill(c.hill);
    // Banners either side of the desk.
    for (const bx of [Math.round(w / 2 - 40), Math.round(w / 2 + 32)]) {
      g.rect(bx, 4, 8, wallH - 14).fill(c.banner);
      g.rect(bx + 2, 8, 4, 4).fill(c.accent);
    }
    g.rect(0, wallH - 3, w, 3).fill(c.trim);
    g.rect(0, wallH, w, h - wallH).fill(c.floor);
    for (let y = wallH + 8; y < h; y += 10) g.rect(0, y, w, 1).fill(c.floorLine);
    for (let x = 12; x < w; x += 24) g.rect(x, wallH, 1, h - wallH).fill(c.floorSeam);
    // The rug leads from the desk into the room.
    const rugW = Math.min(70, Math.round(w * 0.3));
    const rx = Math.round(w / 2 - rugW / 2);
    g.rect(rx, wallH + 10, rugW, h - wallH - 14).fill(c.rugTrim);
    g.rect(rx + 2, wallH + 12, rugW - 4, h - wallH - 18).fill(c.rug);
    g.rect(rx + 8, wallH + 18, rugW - 16, h - wallH - 30).fill(c.rugIn);

    const draw = (place: Place, paint: (p: Graphics, r: { x: number; y: number; w: number; h: number }) => void) => {
      let node = placeNodes.get(place);
      if (!node) {
        node = new Graphics();
        node.eventMode = "static";
        node.cursor = "pointer";
        node.on("pointertap", () => hooks.place(place));
        placeNodes.set(place, node);
        world.addChild(node);
      }
      const r = places[place];
      node.clear();
      paint(node, r);
      node.hitArea = new Rectangle(r.x, r.y, r.w, r.h);
    };
    draw("board", (p, r) => {
      p.rect(r.x, r.y, r.w, r.h).fill(c.furniture);
      p.rect(r.x + 2, r.y + 2, r.w - 4, r.h - 4).fill(c.deskTop);
      for (let i = 0; i < 3; i++) p.rect(r.x + 5 + i * 9, r.y + 5 + (i % 2) * 4, 7, 8).fill(pal("parch"));
    });
    draw("gate", (p, r) => {
      p.rect(r.x, r.y, r.w, r.h).fill(c.trim);
      p.rect(r.x + 3, r.y + 3, r.w - 6, r.h - 3).fill(c.furniture);
      p.rect(r.x + r.w / 2 - 1, r.y + 3, 2, r.h - 3).fill(c.wallLine);
    });
    draw("desk", (p, r) => {
      p.rect(r.x, r.y + 4, r.w, r.h - 4).fill(c.desk);
      p.rect(r.x - 2, r.y, r.w + 4, 5).fill(c.deskTop);
      p.rect(r.x + r.w - 10, r.y - 3, 5, 3).fill(pal("seal"));
    });
    draw("infirmary", (p, r) => {
      p.rect(r.x, r.y + 6, r.w, r.h - 6).fill(c.furniture);
      p.rect(r.x + 2, r.y + 4, r.w - 4, 6).fill(pal("parch"));
      p.rect(r.x + r.w / 2 - 3, r.y - 4, 6, 2).fill(pal("seal"));
      p.rect(r.x + r.w / 2 - 1, r.y - 6, 2, 6).fill(pal("seal"));
    });
    draw("vault", (p, r) => {
      p.rect(r.x, r.y, r.w, r.h).fill(c.furniture);
      p.rect(r.x, r.y + 5, r.w, 2).fill(c.accent);
      p.rect(r.x + r.w / 2 - 2, r.y + 8, 4, 4).fill(c.accent);
    });
    master.position.set(places.desk.x + places.desk.w / 2 - 8, places.desk.y - 13);
    // The desk stands in front of its master.
    const desk = placeNodes.get("desk");
    if (desk) world.setChildIndex(desk, world.children.length - 1);
    world.setChildIndex(floorLayer, world.children.length - 1);
  }

  function makeView(m: FigureModel): FigureView {
    const node = new Container();
    const tints = look.tints;
    const body = new Sprite(tex(m.figure, tints.length ? tints[m.tint % tints.length]! : null));
    body.eventMode = "static";
    body.cursor = "grab";
    node.addChild(body);
    const bar = new Graphics();
    node.addChild(bar);
    const view: FigureView = {
      model: m, node, body, bar, dragged: null, release: () => {}, home: { x: 0, y: 0 },
      full: [], short: [], say: "", fullSize: { w: 0, h: 0 }, shortSize: null, bubbleSize: null, label: null, shortLabel: false, bubble: null,
    };
    // Pointer positions come in logical pixels; a press that moves less
    // than 4 screen pixels is a click.
    let grab: { dx: number; dy: number; sx: number; sy: number } | null = null;
    const moved = (e: { global: { x: number; y: number } }, g: { sx: number; sy: number }) => (Math.abs(e.global.x - g.sx) + Math.abs(e.global.y - g.sy)) * SCALE >= 4;
    body.on("pointerdown", (e) => {
      grab = { dx: e.global.x - node.x, dy: e.global.y - node.y, sx: e.global.x, sy: e.global.y };
    });
    const move = (e: { global: { x: number; y: number } }) => {
      if (!grab) return;
      if (!moved(e, grab) && !view.dragged) return;
      view.dragged = { x: Math.round(e.global.x - grab.dx), y: Math.round(e.global.y - grab.dy) };
      retag = true;
      changed();
    };
    const drop = (e: { global: { x: number; y: number } }) => {
      if (!grab) return;
      const click = !moved(e, grab);
      grab = null;
      if (click) hooks.figure(view.model.id, { x: e.global.x * SCALE, y: e.global.y * SCALE });
    };
    stage.on("globalpointermove", move);
    view.release = () => stage.off("globalpointermove", move);
    body.on("pointerup", drop);
    body.on("pointerupoutside", drop);
    return view;
  }

  // The label's lines and the bubble's word, measured for placing.
  function paintWords(v: FigureView): void {
    const m = v.model;
    const short = (text: string) => (Array.from(text).length > layout.labelChars ? `${Array.from(text).slice(0, layout.labelChars - 1).join("")}…` : text);
    const name = short(m.name);
    const full = m.tool ? [name, short(m.tool)] : [name];
    if (full.join("\n") !== v.full.join("\n")) {
      const size = (lines: string[]) => ({ w: Math.ceil(Math.max(...lines.map((l) => widthOf(l, labelFont)))) + LABEL_EDGE, h: lines.length * LABEL_LINE + LABEL_EDGE });
      v.full = full;
      v.short = [name];
      v.fullSize = size(full);
      v.shortSize = full.length > 1 ? size([name]) : null;
      retag = true;
    }
    const say = m.say ? t(m.say) : "";
    if (say !== v.say) {
      v.say = say;
      v.bubbleSize = say ? { w: Math.ceil(widthOf(say, bubbleFont)) + 12, h: BUBBLE_H } : null;
      retag = true;
    }
  }

  // The context bar, the goal marks and how the body looks.
  function paintBody(v: FigureView): void {
    const m = v.model;
    v.bar.clear();
    if (m.context !== null) {
      v.bar.rect(1, 15, 14, 2).fill("#00000088");
      v.bar.rect(1, 15, Math.max(1, Math.round(14 * m.context)), 2).fill(m.context > 0.8 ? pal("seal") : pal("ok"));
    }
    const [done, total] = m.goals;
    if (total > 0) {
      for (let i = 0; i < Math.min(total, 7); i++) v.bar.rect(1 + i * 2, 18, 1, 1).fill(i < done ? pal("gold") : pal("muted"));
    }
    v.body.alpha = m.status === "injured" ? 0.6 : 1;
  }

  // The seal rises over a figure whose request was answered.
  function stamp(v: FigureView): void {
    // Reduced motion (no ticker) shows no effects.
    if (!ticker.started) return;
    stamps.push({ x: (v.node.x + 8) * SCALE, y: (v.node.y - 6) * SCALE, life: STAMP_MS });
    wordsDirty = true;
  }

  // Where a figure stands, in logical pixels: its slot or where it was
  // dragged, kept inside the floor.
  function standing(v: FigureView): { x: number; y: number } {
    const at = v.dragged ?? v.home;
    return { x: Math.max(0, Math.min(layout.width - 16, at.x)), y: Math.max(layout.wallH - 8, Math.min(layout.height - 16, at.y)) };
  }

  // Moves a figure (its words stay put while it bobs); true when it moved.
  function place(v: FigureView, bob: number): boolean {
    const { x, y } = standing(v);
    if (v.node.x === x && v.node.y === y + bob) return false;
    v.node.position.set(x, y + bob);
    return true;
  }

  // Every figure's label and bubble where placeTags finds room for them.
  function tagAll(): void {
    const list = [...views.values()];
    const spots = placeTags(
      list.map((v) => {
        const at = standing(v);
        return {
          x: at.x * SCALE,
          y: at.y * SCALE,
          label: v.fullSize,
          short: v.shortSize,
          bubble: v.bubbleSize,
          urgent: v.model.say === "sayAwaiting" || v.model.say === "sayAsk",
        };
      }),
      { x: 0, y: 0, w: size.w, h: size.h },
      covered,
    );
    list.forEach((v, i) => {
      const spot = spots[i]!;
      v.label = spot.label;
      v.shortLabel = spot.shortLabel;
      v.bubble = spot.bubble;
    });
    retag = false;
    wordsDirty = true;
  }

  // The words canvas: every shown label and bubble in its box, and the
  // stamps on their way up.
  function drawWords(dt: number): void {
    const r = ratio();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, words.width, words.height);
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.textAlign = "center";
    ctx.lineJoin = "round";
    for (const v of views.values()) {
      if (v.bubble) {
        const b = v.bubble;
        ctx.beginPath();
        ctx.roundRect(b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1, 4);
        ctx.fillStyle = pal("parch");
        ctx.fill();
        ctx.strokeStyle = "#2a1d14";
        ctx.lineWidth = 1;
        ctx.stroke();
        ctx.font = bubbleFont;
        ctx.textBaseline = "middle";
        ctx.fillStyle = "#2a1d14";
        ctx.fillText(v.say, b.x + b.w / 2, b.y + b.h / 2);
      }
      if (v.label) {
        const l = v.label;
        const lines = v.shortLabel ? v.short : v.full;
        ctx.font = labelFont;
        ctx.textBaseline = "top";
        ctx.lineWidth = LABEL_EDGE;
        ctx.strokeStyle = "#000000";
        ctx.fillStyle = pal("ink");
        lines.forEach((line, i) => {
          const y = l.y + LABEL_EDGE / 2 + i * LABEL_LINE;
          ctx.strokeText(line, l.x + l.w / 2, y);
          ctx.fillText(line, l.x + l.w / 2, y);
        });
      }
    }
    for (const s of [...stamps]) {
      s.life -= dt;
      if (s.life <= 0) {
        stamps.splice(stamps.indexOf(s), 1);
        continue;
      }
      const rise = reduced ? 0 : ((STAMP_MS - s.life) * 0.02) | 0;
      ctx.globalAlpha = Math.max(0, Math.min(1, s.life / 500));
      ctx.beginPath();
      ctx.arc(s.x, s.y - rise, 14, 0, Math.PI * 2);
      ctx.fillStyle = pal("seal");
      ctx.fill();
      ctx.font = sealFont;
      ctx.textBaseline = "middle";
      ctx.fillStyle = "#ffffff";
      ctx.fillText(t("seal"), s.x, s.y - rise);
      ctx.globalAlpha = 1;
    }
    wordsDirty = stamps.length > 0;
  }

  // Takes the newest session list into the figures: new ones made, gone ones
  // dropped, and of the rest only those whose words or looks changed painted.
  function takeIncoming(): void {
    const list = incoming;
    incoming = null;
    if (!list) return;
    const models = figuresOf(list, theme);
    const seen = new Set<string>();
    for (const m of models) {
      seen.add(m.id);
      let v = views.get(m.id);
      if (!v) {
        v = makeView(m);
        views.set(m.id, v);
        floorLayer.addChild(v.node);
        relayout = true;
        paintBody(v);
        paintWords(v);
        continue;
      }
      const before = v.model;
      v.model = m;
      if (m.waiting < before.waiting) stamp(v);
      if (sameFigure(before, m)) continue;
      paintBody(v);
      paintWords(v);
      dirty = true;
    }
    for (const [id, v] of views) {
      if (seen.has(id)) continue;
      v.release();
      v.node.destroy({ children: true });
      views.delete(id);
      relayout = true;
    }
  }

  // Brings everything waiting up to date, without drawing.
  function settle(): void {
    takeIncoming();
    if (relayout) {
      // New drawing buffers are costly; only a real change of size gets them.
      if (size.w !== sized.w || size.h !== sized.h) {
        const lw = logical(size.w);
        const lh = logical(size.h);
        renderer.resize(lw, lh);
        canvas.style.width = `${lw * SCALE}px`;
        canvas.style.height = `${lh * SCALE}px`;
        const r = ratio();
        words.width = Math.round(size.w * r);
        words.height = Math.round(size.h * r);
        words.style.width = `${size.w}px`;
        words.style.height = `${size.h}px`;
        stage.hitArea = new Rectangle(0, 0, lw, lh);
        sized = { ...size };
        redrawRoom = true;
      }
      const chars = layout.labelChars;
      layout = roomLayout(size.w, size.h, views.size, covered.map((r) => ({ x: r.x / SCALE, y: r.y / SCALE, w: r.w / SCALE, h: r.h / SCALE })));
      let i = 0;
      for (const v of views.values()) {
        v.home = layout.slots[i++]!;
        if (layout.labelChars !== chars) paintWords(v);
      }
      relayout = false;
      retag = true;
      dirty = true;
    }
    if (redrawRoom) {
      drawRoom();
      redrawRoom = false;
      dirty = true;
    }
    if (retag) tagAll();
  }

  // Draws what changed: the pixel room, the words, or both.
  function draw(t0: number, dt: number): void {
    if (!dirty && !wordsDirty) return;
    if (dirty) renderer.render(stage);
    if (wordsDirty) drawWords(dt);
    dirty = false;
    renders++;
    durations.push(performance.now() - t0);
    if (durations.length > 240) durations.shift();
  }

  // A state change reaches the screen in two steps: the page paints what
  // the other views changed, then the room takes it in and draws. Until that
  // paint no tick of the room runs, so its drawing (software WebGL on this
  // thread, on machines without a GPU) never stands between a state and the
  // approvals panel showing it. A page that paints no frames (hidden) lets
  // the room go on after a short wait.
  let awaitingPaint = false;
  function afterPaint(): void {
    if (awaitingPaint) return;
    awaitingPaint = true;
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      awaitingPaint = false;
      clearTimeout(fallback);
      catchUp();
    };
    const fallback = window.setTimeout(go, 250);
    requestAnimationFrame(() => window.setTimeout(go, 0));
  }

  // Settles and, while the room is shown, draws at once rather than at the
  // next tick; hidden, the drawing waits for the ticker to start again.
  function catchUp(): void {
    if (dead) return;
    const t0 = performance.now();
    try {
      settle();
      if (running) draw(t0, 0);
    } catch (err) {
      fail(err instanceof Error ? err.message : String(err));
    }
  }

  function frame(dt: number): void {
    if (dead) return;
    frames++;
    if (awaitingPaint) return;
    const t0 = performance.now();
    try {
      time += dt;
      settle();
      for (const v of views.values()) {
        const moving = !reduced && (v.model.status === "questing" || v.model.status === "awaiting");
        // Figures step on a shared beat of 250 ms, so a full room still
        // changes (and draws) at most four times a second.
        const beat = Math.floor(time / 250) + (v.model.tint % 4);
        if (place(v, moving && beat % 4 >= 2 ? -1 : 0)) dirty = true;
      }
      // A tick that changes nothing on screen draws nothing.
      draw(t0, dt);
    } catch (err) {
      fail(err instanceof Error ? err.message : String(err));
    }
  }

  // The room's clock: at most FPS_CAP ticks a second on timers, not on every
  // animation frame, so a room where nothing moves costs next to nothing
  // (a tick draws only when something changed).
  const ticker = (() => {
    const step = 1000 / FPS_CAP;
    let timer = 0;
    let last = 0;
    const run = () => {
      const now = performance.now();
      frame(now - last);
      last = now;
      if (timer) timer = window.setTimeout(run, Math.max(1, step - (performance.now() - now)));
    };
    return {
      get started() {
        return timer !== 0;
      },
      start() {
        if (timer) return;
        last = performance.now();
        timer = window.setTimeout(run, step);
      },
      stop() {
        clearTimeout(timer);
        timer = 0;
      },
    };
  })();
  // Pixi's own shared clock (pointer hover checks, texture clean-up) would
  // ask for every animation frame as long as the page lives.
  Ticker.system.autoStart = false;
  Ticker.system.stop();

  // Something changed outside a state (a drag, a figure sent home, a new
  // size): the running ticker draws it; without one (reduced motion) it is
  // drawn once, after the page's next paint.
  function changed(): void {
    if (!ticker.started) afterPaint();
  }

  // Resize observers run once the page is laid out, so reading the boxes
  // here costs no extra layout.
  const resize = new ResizeObserver(() => {
    size = { w: Math.max(1, host.clientWidth), h: Math.max(1, host.clientHeight) };
    readCovered();
    relayout = true;
    changed();
  });
  resize.observe(host);
  for (const e of over) resize.observe(e);
  const lost = (e: Event) => {
    e.preventDefault();
    fail("WebGL 문맥을 잃었어요");
  };
  canvas.addEventListener("webglcontextlost", lost);

  function fail(why: string): void {
    if (dead) return;
    room.destroy();
    hooks.broken(why);
  }

  settle();

  const room: Room = {
    update(list) {
      incoming = list;
      afterPaint();
    },
    setRunning(on) {
      running = on;
      if (on && !reduced) ticker.start();
      else ticker.stop();
      host.dataset.ticker = ticker.started ? "on" : "off";
      if (on) changed();
    },
    setReduced(on) {
      reduced = on;
      room.setRunning(running);
    },
    resetFigure(id) {
      const v = views.get(id);
      if (v) v.dragged = null;
      retag = true;
      dirty = true;
      changed();
    },
    stats() {
      // What a test reads is what the next drawing shows.
      if (!dead) settle();
      const sorted = [...durations].sort((a, b) => a - b);
      const avg = sorted.length ? sorted.reduce((a, b) => a + b, 0) / sorted.length : 0;
      const css = (r: { x: number; y: number; w: number; h: number }) => ({ x: r.x * SCALE, y: r.y * SCALE, w: r.w * SCALE, h: r.h * SCALE });
      const p = layout.places;
      const shown = [...views.values()];
      return {
        frames,
        renders,
        avgMs: avg,
        p95Ms: sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))]! : 0,
        running: ticker.started,
        renderer: renderer.name,
        places: { board: css(p.board), desk: css(p.desk), gate: css(p.gate), infirmary: css(p.infirmary), vault: css(p.vault) },
        figures: shown.map((v) => ({ id: v.model.id, ...css({ ...standing(v), w: 16, h: 14 }), says: v.say !== "" })),
        labels: shown.flatMap((v) => (v.label ? [{ id: v.model.id, ...v.label }] : [])),
        bubbles: shown.flatMap((v) => (v.bubble ? [{ id: v.model.id, ...v.bubble }] : [])),
      };
    },
    destroy() {
      if (dead) return;
      dead = true;
      ticker.stop();
      resize.disconnect();
      canvas.removeEventListener("webglcontextlost", lost);
      try {
        stage.destroy({ children: true });
        renderer.destroy();
      } catch {
        // A renderer that already lost its context may fail to let go; the
        // canvases are removed regardless.
      }
      canvas.remove();
      words.remove();
    },
  };
  return room;
}
