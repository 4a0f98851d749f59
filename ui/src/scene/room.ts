// The animated room, drawn with PixiJS (its no-eval build, since the page's
// policy allows no eval): walls, floor and rug in the theme's scene colours,
// the master behind the desk, one pixel figure per session with its name,
// bubble, tool, context bar and goal progress, and the clickable places.
// This module is loaded only when the scene starts; any failure in it is
// caught by the caller (hall.ts), which keeps the plain hall.
import "pixi.js/unsafe-eval";
import { autoDetectRenderer, CanvasTextMetrics, Container, Graphics, Rectangle, Sprite, Text, TextStyle, Texture, Ticker, type Renderer } from "pixi.js";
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
  figures: SceneBox[];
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

interface FigureView {
  model: FigureModel;
  node: Container;
  body: Sprite;
  label: Text;
  bubble: Container;
  bubbleBg: Graphics;
  bubbleText: Text;
  bar: Graphics;
  // Where the user dragged it, in logical pixels; null keeps its slot.
  dragged: { x: number; y: number } | null;
  // Lets go of the stage's pointer moves when the figure leaves.
  release: () => void;
  home: { x: number; y: number };
  // The label's two forms and the bubble, measured when their text changed.
  full: string;
  short: string;
  fullSize: { w: number; h: number };
  shortSize: { w: number; h: number } | null;
  bubbleSize: { w: number; h: number } | null;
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

// `over` are the page's own elements laid over the hall (the cost button):
// no label or bubble goes under them.
export async function createRoom(host: HTMLElement, theme: Theme, hooks: RoomHooks, over: HTMLElement[] = []): Promise<Room> {
  const rect = () => ({ w: Math.max(1, host.clientWidth), h: Math.max(1, host.clientHeight) });
  const size = rect();
  const look = lookOf(theme);
  const renderer: Renderer = await autoDetectRenderer({
    preference: ["webgl"],
    width: size.w,
    height: size.h,
    resolution: Math.min(window.devicePixelRatio || 1, 2),
    autoDensity: true,
    antialias: false,
    backgroundAlpha: 0,
    failIfMajorPerformanceCaveat: false,
  });
  const canvas = renderer.canvas as HTMLCanvasElement;
  canvas.classList.add("scene-canvas");
  host.prepend(canvas);
  try {
    return build(host, theme, hooks, renderer, canvas, look, over);
  } catch (err) {
    // Half a room is no room: the renderer and its canvas go with it.
    canvas.remove();
    renderer.destroy();
    throw err;
  }
}

function build(host: HTMLElement, theme: Theme, hooks: RoomHooks, renderer: Renderer, canvas: HTMLCanvasElement, look: Look, over: HTMLElement[]): Room {
  // The hall's size as last observed; read from the layout only here, at
  // start, and otherwise taken from the resize observer, so a state change
  // never makes the page lay itself out in the middle of its own changes.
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
  const labels = new Container();
  const effects = new Container();
  world.scale.set(SCALE);
  stage.addChild(world, labels, effects);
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
  // Something on screen changed and the next tick draws it.
  let dirty = true;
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
  const labelStyle = new TextStyle({ fontFamily: `system-ui, "Noto Sans CJK KR", sans-serif`, fontSize: 11, lineHeight: 13, align: "center", fill: pal("ink"), stroke: { color: "#000000", width: 3 } });
  const bubbleStyle = new TextStyle({ fontFamily: theme.displayFont, fontSize: 12, fill: "#2a1d14" });
  const measure = (text: string, style: TextStyle) => {
    const m = CanvasTextMetrics.measureText(text, style);
    return { w: Math.ceil(m.width), h: Math.ceil(m.height) };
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
    const label = new Text({ text: "", style: labelStyle });
    const bubbleText = new Text({ text: "", style: bubbleStyle });
    bubbleText.anchor.set(0.5, 0.5);
    const bubbleBg = new Graphics();
    const bubble = new Container();
    bubble.addChild(bubbleBg, bubbleText);
    label.visible = false;
    bubble.visible = false;
    labels.addChild(label, bubble);
    const view: FigureView = {
      model: m, node, body, label, bubble, bubbleBg, bubbleText, bar, dragged: null, release: () => {}, home: { x: 0, y: 0 },
      full: "", short: "", fullSize: { w: 0, h: 0 }, shortSize: null, bubbleSize: null,
    };
    let grab: { dx: number; dy: number; sx: number; sy: number } | null = null;
    body.on("pointerdown", (e) => {
      grab = { dx: e.global.x / SCALE - node.x, dy: e.global.y / SCALE - node.y, sx: e.global.x, sy: e.global.y };
    });
    const move = (e: { global: { x: number; y: number } }) => {
      if (!grab) return;
      if (Math.abs(e.global.x - grab.sx) + Math.abs(e.global.y - grab.sy) < 4 && !view.dragged) return;
      view.dragged = { x: e.global.x / SCALE - grab.dx, y: e.global.y / SCALE - grab.dy };
      retag = true;
      changed();
    };
    const drop = (e: { global: { x: number; y: number } }) => {
      if (!grab) return;
      const click = Math.abs(e.global.x - grab.sx) + Math.abs(e.global.y - grab.sy) < 4;
      grab = null;
      if (click) hooks.figure(view.model.id, { x: e.global.x, y: e.global.y });
    };
    stage.on("globalpointermove", move);
    view.release = () => stage.off("globalpointermove", move);
    body.on("pointerup", drop);
    body.on("pointerupoutside", drop);
    return view;
  }

  // The name (and tool) under a figure and its bubble, measured for placing.
  function paintWords(v: FigureView): void {
    const m = v.model;
    const short = (text: string) => (Array.from(text).length > layout.labelChars ? `${Array.from(text).slice(0, layout.labelChars - 1).join("")}…` : text);
    const name = short(m.name);
    const full = m.tool ? `${name}\n${short(m.tool)}` : name;
    if (full !== v.full) {
      v.full = full;
      v.short = name;
      v.fullSize = measure(full, labelStyle);
      v.shortSize = m.tool ? measure(name, labelStyle) : null;
      retag = true;
    }
    const say = m.say ? t(m.say) : "";
    if (say !== v.bubbleText.text) {
      v.bubbleText.text = say;
      v.bubbleSize = null;
      if (say) {
        const bw = measure(say, bubbleStyle).w + 12;
        v.bubbleSize = { w: bw, h: BUBBLE_H };
        // Drawn inside its box, the line included.
        v.bubbleBg.clear().roundRect(0.5, 0.5, bw - 1, BUBBLE_H - 1, 4).fill(pal("parch")).stroke({ color: "#2a1d14", width: 1 });
        v.bubbleText.position.set(bw / 2, BUBBLE_H / 2);
      }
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

  function stamp(v: FigureView): void {
    const mark = new Container();
    const ring = new Graphics().circle(0, 0, 14).fill(pal("seal"));
    const letter = new Text({ text: t("seal"), style: { fontFamily: theme.displayFont, fontSize: 16, fill: "#ffffff" } });
    letter.anchor.set(0.5);
    mark.addChild(ring, letter);
    mark.position.set((v.node.x + 8) * SCALE, (v.node.y - 6) * SCALE);
    (mark as Container & { life?: number }).life = 900;
    effects.addChild(mark);
  }

  // Where a figure stands, in logical pixels: its slot or where it was
  // dragged, kept inside the floor.
  function standing(v: FigureView): { x: number; y: number } {
    const at = v.dragged ?? v.home;
    return { x: Math.max(0, Math.min(layout.width - 16, at.x)), y: Math.max(layout.wallH - 8, Math.min(layout.height - 16, at.y)) };
  }

  // Moves a figure (its tags stay put while it bobs); true when it moved.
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
      if (spot.label) {
        const text = spot.shortLabel ? v.short : v.full;
        if (v.label.text !== text) v.label.text = text;
        v.label.position.set(spot.label.x, spot.label.y);
      }
      v.label.visible = spot.label !== null;
      if (spot.bubble) v.bubble.position.set(spot.bubble.x, spot.bubble.y);
      v.bubble.visible = spot.bubble !== null;
    });
    retag = false;
    dirty = true;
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
      v.label.destroy();
      v.bubble.destroy({ children: true });
      views.delete(id);
      relayout = true;
    }
  }

  // Brings everything waiting up to date, without drawing.
  function settle(): void {
    takeIncoming();
    if (relayout) {
      // A new drawing buffer is costly; only a real change of size gets one.
      if (size.w !== sized.w || size.h !== sized.h) {
        renderer.resize(size.w, size.h);
        stage.hitArea = new Rectangle(0, 0, size.w, size.h);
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

  function draw(t0: number): void {
    renderer.render(stage);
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
      if (dirty && running) draw(t0);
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
      if (effects.children.length) dirty = true;
      for (const e of [...effects.children] as (Container & { life?: number })[]) {
        e.life = (e.life ?? 0) - dt;
        e.alpha = Math.max(0, Math.min(1, (e.life ?? 0) / 500));
        e.y -= reduced ? 0 : dt * 0.02;
        if ((e.life ?? 0) <= 0) e.destroy({ children: true });
      }
      // A tick that changes nothing on screen draws nothing.
      if (dirty) draw(t0);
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
    const next = { w: Math.max(1, host.clientWidth), h: Math.max(1, host.clientHeight) };
    readCovered();
    size = next;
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
      const drawn = (id: string, node: Container) => {
        const b = node.getBounds();
        return { id, x: b.x, y: b.y, w: b.width, h: b.height };
      };
      const shown = [...views.values()];
      return {
        frames,
        renders,
        avgMs: avg,
        p95Ms: sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))]! : 0,
        running: ticker.started,
        renderer: renderer.name,
        places: { board: css(p.board), desk: css(p.desk), gate: css(p.gate), infirmary: css(p.infirmary), vault: css(p.vault) },
        figures: shown.map((v) => ({ id: v.model.id, ...css({ ...standing(v), w: 16, h: 14 }) })),
        labels: shown.filter((v) => v.label.visible).map((v) => drawn(v.model.id, v.label)),
        bubbles: shown.filter((v) => v.bubble.visible).map((v) => drawn(v.model.id, v.bubble)),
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
        // canvas is removed regardless.
      }
      canvas.remove();
    },
  };
  return room;
}
