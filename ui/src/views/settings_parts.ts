// The small pieces every settings section is made of: a titled section, a
// switch, a choice list and a row of buttons, and the preference writer that
// applies what the back end answers.
import { C } from "../contract";
import type { Bridge, Listener } from "../bridge";
import type { EventName } from "../contract";
import { el } from "../dom";
import { applyPrefs } from "../layout";
import { errorText, showToast } from "../toast";
import type { Prefs } from "../types";

export type PrefPatch = Partial<Pick<Prefs, "notify" | "notifyDone" | "waitSecs" | "budgetKrw" | "posterAuto" | "sleepIdleMin" | "guideSeen" | "quietHours" | "uiScale">> & {
  motion?: "auto" | "full" | "calm";
  look?: "game" | "soft";
};

// Each dialog open counts up; an answer that arrives after a newer open (or
// after the dialog closed) is dropped.
export class LoadSeq {
  private n = 0;
  next(): number {
    return ++this.n;
  }
  current(n: number): boolean {
    return n === this.n;
  }
}

export function section(id: string, title: string, ...children: (Node | null)[]): HTMLElement {
  const node = el("section", { class: "set-section", "data-section": id, "aria-labelledby": `set-${id}` }, el("h3", { id: `set-${id}` }, title));
  for (const c of children) if (c) node.append(c);
  return node;
}

export function note(text: string, cls = "muted"): HTMLElement {
  return el("p", { class: cls }, text);
}

export function button(label: string, act: () => unknown, cls = ""): HTMLButtonElement {
  const b = el("button", { type: "button", class: cls || null }, label);
  b.addEventListener("click", () => void act());
  return b;
}

export function row(...children: (Node | null)[]): HTMLElement {
  const node = el("div", { class: "set-row" });
  for (const c of children) if (c) node.append(c);
  return node;
}

export function toggle(label: string, checked: boolean, change: (on: boolean) => unknown, name = ""): HTMLElement {
  const box = el("input", { type: "checkbox", name: name || null });
  box.checked = checked;
  box.addEventListener("change", () => void change(box.checked));
  return el("label", { class: "set-switch" }, box, ` ${label}`);
}

export function choice<T extends string | number>(label: string, options: [T, string][], value: T, change: (v: T) => unknown, name = ""): HTMLElement {
  const select = el("select", { name: name || null });
  for (const [v, text] of options) {
    const o = el("option", { value: String(v) }, text);
    if (v === value) o.selected = true;
    select.append(o);
  }
  select.addEventListener("change", () => {
    const picked = options.find(([v]) => String(v) === select.value);
    if (picked) void change(picked[0]);
  });
  return el("label", { class: "set-choice" }, `${label} `, select);
}

export async function setPrefs(bridge: Bridge, patch: PrefPatch): Promise<Prefs | null> {
  try {
    const p = await bridge.invoke(C.set_prefs, patch);
    applyPrefs(p, bridge.live);
    return p;
  } catch (err) {
    showToast(errorText(err), true);
    return null;
  }
}

// Runs a command for a button: the button waits while it runs, a failure
// becomes a toast.
export async function busy<T>(b: HTMLButtonElement | null, run: () => Promise<T>): Promise<T | null> {
  if (b) b.disabled = true;
  try {
    return await run();
  } catch (err) {
    showToast(errorText(err), true);
    return null;
  } finally {
    if (b) b.disabled = false;
  }
}

// The same for a command that answers null: whether it went through.
export async function succeeded(b: HTMLButtonElement | null, run: () => Promise<unknown>): Promise<boolean> {
  let ok = false;
  await busy(b, async () => {
    await run();
    ok = true;
  });
  return ok;
}

// Event subscriptions of the open settings dialog; each open or close drops
// the previous ones, so listeners never pile up over reopenings.
const subs: (() => void)[] = [];
export function listenWhileOpen<N extends EventName>(bridge: Bridge, name: N, fn: Listener<N>): void {
  subs.push(bridge.listen(name, fn));
}
export function dropListeners(): void {
  for (const off of subs.splice(0)) off();
}
