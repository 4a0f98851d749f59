// The terminal panel's list of terminals and the bar of the one on screen:
// for a Claude Code session stop, its conversation and sleep while it runs,
// wake or continue once it ended; end (a second press for a shell or a
// working session) or, once ended, remove from the list.
import { clear, el } from "../dom";
import { stateText, type TermEntry, type TermModel } from "./term_model";

export interface BarActions {
  select(id: number): void;
  interrupt(sid: string): void;
  conversation(sid: string): void;
  sleep(sid: string): void;
  reopen(t: TermEntry): void;
  // True for a terminal whose end needs a second press.
  careful(t: TermEntry): boolean;
  kill(id: number): void;
  close(id: number): void;
  armed(): void;
}

const CONFIRM_MS = 3500;

function action(label: string, fn: () => void, cls = ""): HTMLButtonElement {
  const b = el("button", { type: "button", class: cls }, label);
  b.addEventListener("click", fn);
  return b;
}

export function renderList(list: HTMLElement, model: TermModel, act: Pick<BarActions, "select">): void {
  clear(list);
  if (model.entries.length === 0) list.append(el("li", { class: "none" }, "아직 연 터미널이 없어요"));
  for (const t of model.entries) {
    const item = el("li", { class: `term-item${t.id === model.current ? " current" : ""}${t.exited !== null ? " ended" : ""}`, "data-id": t.id },
      el("span", { class: "title" }, t.title),
      el("span", { class: "state" }, stateText(t)));
    item.addEventListener("click", () => act.select(t.id));
    list.append(item);
  }
}

export function renderBar(bar: HTMLElement, model: TermModel, act: BarActions, extra: HTMLElement): void {
  clear(bar);
  const t = model.entry(model.current);
  if (!t) return;
  bar.append(el("span", { class: "term-title" }, t.title), el("span", { class: "term-state" }, stateText(t)));
  if (t.kind === "claude" && t.sid) {
    const sid = t.sid;
    if (t.exited === null) {
      bar.append(
        action("멈추기(Esc)", () => act.interrupt(sid)),
        action("대화 보기", () => act.conversation(sid)),
        action("잠재우기", () => act.sleep(sid)),
      );
    } else {
      bar.append(action(t.slept ? "깨우기" : "이어서 열기", () => act.reopen(t)));
    }
  }
  if (t.exited === null) {
    bar.append(action("끝내기", () => {
      if (act.careful(t) && Date.now() - model.confirmAt > CONFIRM_MS) {
        model.confirmAt = Date.now();
        act.armed();
        return;
      }
      model.confirmAt = 0;
      act.kill(t.id);
    }, "danger"));
  } else {
    bar.append(action("목록에서 지우기", () => act.close(t.id)));
  }
  bar.append(extra);
}
