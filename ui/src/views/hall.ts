// The hall: the animated room when the scene starts, one simple figure per
// session otherwise. The scene is loaded and started on its own; whatever it
// does (no WebGL, a driver error, a lost context) the figures below stay and
// the rest of the page never notices beyond a quiet note.
import { E } from "../contract";
import type { Bridge } from "../bridge";
import { byId, clear, el } from "../dom";
import { activeTheme, t } from "../terms";
import { sessions, setState, watchState } from "../store";
import { heldRequests } from "../waiting";
import { statusLabel } from "./roster";
import type { Scene } from "../scene/scene";

export function initHall(bridge?: Bridge): void {
  const hall = byId("hall");
  const empty = byId("empty");
  const floor = el("div", { class: "floor" });
  const sign = el("div", { class: "sign" }, t("hall"));
  const note = el("p", { class: "scene-note", hidden: true });
  clear(hall);
  hall.append(el("div", { class: "wall" }, sign), floor, note);
  watchState((list) => {
    empty.textContent = `${t("hall")} — 아직 조용해요`;
    empty.hidden = list.length > 0;
    // The scene draws the figures while it runs; the simple ones wait.
    if (hall.classList.contains("scene-on")) return;
    clear(floor);
    for (const s of list) {
      floor.appendChild(
        el(
          "div",
          { class: `figure st-${s.status}`, title: s.cwd },
          el("span", { class: "sprite" }, s.agent === "codex" ? "🏹" : "🧙"),
          el("span", { class: "label" }, s.name),
          el("span", { class: "bubble" }, statusLabel(s.status)),
        ),
      );
    }
  });
  if (bridge) void startSceneIsolated(bridge, hall, note);
}

async function startSceneIsolated(bridge: Bridge, hall: HTMLElement, note: HTMLElement): Promise<void> {
  let scene: Scene | null = null;
  let visible = true;
  const fallBack = (why: string) => {
    try {
      scene?.destroy();
    } catch {
      /* the scene is being dropped anyway */
    }
    scene = null;
    hall.classList.remove("scene-on");
    hall.dataset.scene = "off";
    setState({ adventurers: sessions() });
    hall.querySelector("canvas.scene")?.remove();
    note.textContent = `움직이는 ${t("hall")} 없이 보여 드려요 (${why})`;
    note.hidden = false;
  };
  try {
    const probe = document.createElement("canvas");
    if (!probe.getContext("webgl2") && !probe.getContext("webgl")) {
      fallBack("WebGL 을 쓸 수 없어요");
      return;
    }
    const { startScene } = await import("../scene/scene");
    scene = await startScene(hall, {
      theme: activeTheme(),
      reduced: () => document.body.classList.contains("reduced"),
      onDesk: () => {
        const oldest = heldRequests(sessions())[0];
        if (oldest) window.dispatchEvent(new CustomEvent("rozid:poster", { detail: `r${oldest.req.reqId}` }));
        else document.getElementById("btn-ledger")?.click();
      },
      onBoard: () => window.dispatchEvent(new CustomEvent("rozid:work", { detail: { tab: "board", lane: null } })),
      onGate: () => window.dispatchEvent(new CustomEvent("rozid:term", { detail: {} })),
      onInfirmary: () => {
        const hurt = sessions().filter((s) => s.status === "injured");
        window.dispatchEvent(new CustomEvent("rozid:infirmary", { detail: hurt }));
      },
      onVault: () => window.dispatchEvent(new CustomEvent("rozid:vault")),
      onFigure: (s) => window.dispatchEvent(new CustomEvent("rozid:convo", { detail: s })),
      onLost: (why) => fallBack(why),
    });
    hall.classList.add("scene-on");
    hall.dataset.scene = "on";
    scene.setRunning(visible);
    watchState((list) => {
      try {
        scene?.update(list);
      } catch (err) {
        fallBack(err instanceof Error ? err.message : "그리기 오류");
      }
    });
  } catch (err) {
    fallBack(err instanceof Error ? err.message : "그리기 오류");
  }
  bridge.listen(E.visible, (on) => {
    visible = on !== false;
    scene?.setRunning(visible);
  });
}
