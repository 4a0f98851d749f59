// The hall: one figure per session on the room's floor, and the quiet line
// while there is none. The animated room of the themes draws over this later.
import { byId, clear, el } from "../dom";
import { t } from "../terms";
import { watchState } from "../store";
import { statusLabel } from "./roster";

export function initHall(): void {
  const hall = byId("hall");
  const empty = byId("empty");
  const floor = el("div", { class: "floor" });
  const sign = el("div", { class: "sign" }, t("hall"));
  clear(hall);
  hall.append(el("div", { class: "wall" }, sign), floor);
  watchState((list) => {
    empty.textContent = `${t("hall")} — 아직 조용해요`;
    empty.hidden = list.length > 0;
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
}
