// The animated room: a pixel-art hall in the theme's colours with one figure
// per session and the clickable places (desk, board, gate, infirmary, vault).
// It runs in its own chunk and is started by the hall view, which carries on
// without it whenever it fails; nothing here may throw into the page.
import "pixi.js/unsafe-eval";
import { Application, Container, Graphics, Sprite, Text, type Texture } from "pixi.js";
import type { Session } from "../types";
import type { Figure, Theme } from "../terms";

export interface SceneHooks {
  theme: Theme;
  reduced: () => boolean;
  onDesk: () => void;
  onBoard: () => void;
  onGate: () => void;
  onInfirmary: () => void;
  onVault: () => void;
  onFigure: (s: Session) => void;
  onLost: (why: string) => void;
}

export interface Scene {
  update(list: Session[]): void;
  setRunning(on: boolean): void;
  destroy(): void;
}

export const FPS_CAP = 30;
const SCALE = 3;

const hex = (c: string | undefined, dflt: number) => (c && /^#[0-9a-fA-F]{6}$/.test(c) ? parseInt(c.slice(1), 16) : dflt);

// 16 x 14 figures: body colour by figure, a hat or helmet and a tool.
const shapes: Record<Figure | "master", string[]> = {
  wizard: ["......HHHH......", ".....HHHHHH.....", "....HHHHHHHH....", "...HHHHHHHHHH...", "......SSSS......", "......SEES......", "......SSSS......", ".....BBBBBB..T..", "....BBBBBBBB.T..", "....BBBBBBBBBT..", "....BBBBBBBB.T..", "....BBBBBBBB.T..", ".....BB..BB.....", ".....FF..FF....."],
  knight: [".....HHHHHH.....", "....HHHHHHHH....", "....HHEEEEHH....", "....HHHHHHHH....", ".....HHHHHH.....", "......SSSS......", "..T..BBBBBB.....", "..T.BBBBBBBB....", "..TBBBBBBBBBB...", "..T.BBBBBBBB....", "....BBBBBBBB....", ".....BBBBBB.....", ".....BB..BB.....", ".....FF..FF....."],
  archer: ["................", "......HHHH......", ".....HHHHHH.....", "......SSSS......", "......SEES......", "......SSSS......", ".....BBBBBB.T...", "....BBBBBBBB.T..", "....BBBBBBBB..T.", "....BBBBBBBB.T..", "....BBBBBBBB.T..", ".....BBBBBB.T...", ".....BB..BB.....", ".....FF..FF....."],
  master: ["................", "....HH.HH.HH....", "....HHHHHHHH....", "......SSSS......", "......SEES......", "......SSSS......", ".....BBBBBB.....", "....BBBBBBBB....", "...BBBBBBBBBB...", "...BBBBBBBBBB...", "...BBBBBBBBBB...", "....BBBBBBBB....", ".....BB..BB.....", ".....FF..FF....."],
};
const bodyColour: Record<Figure | "master", number> = { wizard: 0x4f5fb8, knight: 0x9aa3ad, archer: 0x3f8a4a, master: 0xb8323a };
const hatColour: Record<Figure | "master", number> = { wizard: 0x2d3470, knight: 0x6c737c, archer: 0x2c5e33, master: 0xd9a441 };

function figureGraphic(kind: Figure | "master"): Graphics {
  const g = new Graphics();
  const colours: Record<string, number> = { H: hatColour[kind], S: 0xf0c8a0, E: 0x222222, B: bodyColour[kind], F: 0x3a2a1e, T: 0x8a5a2b };
  shapes[kind].forEach((row, y) => {
    for (let x = 0; x < row.length; x++) {
      const c = colours[row[x]!];
      if (c !== undefined) g.rect(x * SCALE, y * SCALE, SCALE, SCALE).fill(c);
    }
  });
  return g;
}

export function figureOf(theme: Theme, agent: string): Figure {
  return theme.agents[agent] ?? "wizard";
}

export function bubbleOf(theme: Theme, s: Session): string {
  if ((s.pending ?? []).length) return theme.terms.sayAwaiting;
  if (s.question) return theme.terms.sayAsk;
  if (s.status === "questing") return theme.terms.sayQuesting;
  if (s.status === "returned") return theme.terms.sayDone;
  if (s.status === "injured") return theme.terms.sayHurt;
  if (s.status === "entering") return theme.terms.sayHello;
  return "";
}

export async function startScene(host: HTMLElement, hooks: SceneHooks): Promise<Scene> {
  const { theme } = hooks;
  const c = theme.sceneColors;
  const app = new Application();
  await app.init({
    resizeTo: host,
    antialias: false,
    resolution: Math.min(window.devicePixelRatio || 1, 2),
    autoDensity: true,
    backgroundAlpha: 0,
    preference: "webgl",
    hello: false,
  });
  app.ticker.maxFPS = FPS_CAP;
  const canvas = app.canvas as HTMLCanvasElement;
  canvas.classList.add("scene");
  host.appendChild(canvas);
  canvas.addEventListener("webglcontextlost", (ev) => {
    ev.preventDefault();
    hooks.onLost("그래픽 장치를 잃었어요");
  });

  const room = new Container();
  const places = new Container();
  const people = new Container();
  app.stage.addChild(room, places, people);
  const labelStyle = { fontFamily: theme.displayFont, fontSize: 12, fill: 0xffffff };

  function place(label: string, colour: number, onTap: () => void, name: string): Container {
    const box = new Container();
    box.label = name;
    const g = new Graphics().rect(0, 0, 96, 40).fill(colour).stroke({ width: 2, color: 0x000000, alpha: 0.5 });
    const t = new Text({ text: label, style: { ...labelStyle, fontSize: 11 } });
    t.x = 6;
    t.y = 12;
    box.addChild(g, t);
    box.eventMode = "static";
    box.cursor = "pointer";
    box.on("pointertap", onTap);
    places.addChild(box);
    return box;
  }
  const desk = place(theme.terms.desk, hex(c.desk, 0x6b4a2e), hooks.onDesk, "desk");
  const board = place(theme.terms.board, hex(c.furniture, 0x5a3d27), hooks.onBoard, "board");
  const gate = place(theme.terms.gate, hex(c.trim, 0x3a2a1e), hooks.onGate, "gate");
  const infirmary = place(theme.terms.infirmary, hex(c.rug, 0x7a3b3b), hooks.onInfirmary, "infirmary");
  const vault = place(theme.terms.vaultShort, hex(c.accent, 0x8a6a1f), hooks.onVault, "vault");
  const master = figureGraphic("master");
  places.addChild(master);

  function layoutRoom(): void {
    const w = app.screen.width;
    const h = app.screen.height;
    room.removeChildren().forEach((ch) => ch.destroy());
    const wallH = Math.round(h * 0.4);
    room.addChild(
      new Graphics().rect(0, 0, w, wallH).fill(hex(c.wall, 0x3b2b3f)),
      new Graphics().rect(0, wallH, w, h - wallH).fill(hex(c.floor, 0x5a3d27)),
      new Graphics().rect(0, wallH - 4, w, 4).fill(hex(c.trim, 0x2a1c10)),
      new Graphics().rect(w / 2 - 90, wallH + 20, 180, 60).fill(hex(c.rug, 0x7a2b2b)),
    );
    board.position.set(20, Math.max(8, wallH - 56));
    gate.position.set(w - 116, Math.max(8, wallH - 56));
    desk.position.set(w / 2 - 48, wallH + 30);
    master.position.set(w / 2 - 24, wallH - 14);
    infirmary.position.set(20, wallH + 30);
    vault.position.set(w - 116, h - 56);
  }
  layoutRoom();

  const figures = new Map<string, { box: Container; kind: Figure; bubble: Text; name: Text; phase: number }>();
  // Each figure is drawn once into a texture; a hall of many sessions then
  // costs one quad per figure, not a rectangle per pixel.
  const textures = new Map<Figure, Texture>();
  const textureOf = (kind: Figure) => {
    let tex = textures.get(kind);
    if (!tex) {
      const g = figureGraphic(kind);
      tex = app.renderer.generateTexture(g);
      g.destroy();
      textures.set(kind, tex);
    }
    return tex;
  };

  let last: Session[] = [];
  // The room and the rows of figures follow the hall's size.
  app.renderer.on("resize", () => {
    layoutRoom();
    update(last);
  });

  function update(list: Session[]): void {
    last = list;
    const keep = new Set(list.map((s) => s.id));
    for (const [id, f] of figures) {
      if (!keep.has(id)) {
        f.box.destroy({ children: true });
        figures.delete(id);
      }
    }
    const w = app.screen.width;
    const h = app.screen.height;
    const top = h * 0.4 + 100;
    const perRow = Math.max(1, Math.floor((w - 40) / 90));
    list.forEach((s, i) => {
      let f = figures.get(s.id);
      const kind = figureOf(theme, s.agent);
      if (!f || f.kind !== kind) {
        f?.box.destroy({ children: true });
        const box = new Container();
        box.label = `figure:${s.id}`;
        const body = new Sprite(textureOf(kind));
        const name = new Text({ text: "", style: { ...labelStyle, fontSize: 11 } });
        name.y = 44;
        const bubble = new Text({ text: "", style: { ...labelStyle, fontSize: 11, fill: 0xf3d98b } });
        bubble.y = -16;
        box.addChild(body, name, bubble);
        box.eventMode = "static";
        box.cursor = "pointer";
        box.on("pointertap", () => hooks.onFigure(s));
        people.addChild(box);
        f = { box, kind, bubble, name, phase: Math.random() * Math.PI * 2 };
        figures.set(s.id, f);
      }
      f.name.text = s.name.length > 10 ? `${s.name.slice(0, 10)}…` : s.name;
      f.bubble.text = bubbleOf(theme, s);
      f.box.position.set(20 + (i % perRow) * 90, top + Math.floor(i / perRow) * 80);
    });
    host.dataset.figures = list.map((s) => figureOf(theme, s.agent)).join(",");
  }

  let frames = 0;
  app.ticker.add((tk) => {
    frames++;
    host.dataset.frames = String(frames);
    if (hooks.reduced()) return;
    const t = performance.now() / 400;
    for (const f of figures.values()) f.box.pivot.y = Math.round(Math.sin(t + f.phase) * 2);
    void tk;
  });

  function setRunning(on: boolean): void {
    if (on) app.ticker.start();
    else app.ticker.stop();
    host.dataset.ticker = on ? "on" : "off";
  }
  setRunning(true);

  return {
    update,
    setRunning,
    destroy: () => {
      try {
        app.destroy(true, { children: true });
      } catch {
        /* already gone with its context */
      }
    },
  };
}
