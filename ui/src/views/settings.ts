// The settings dialog: every section in its fixed order, each wired to the
// command it changes. Sections fill in as their answers arrive; an answer
// from an earlier opening is dropped.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { byId, el } from "../dom";
import { fillAgentSections } from "./settings_agents";
import { themesSection } from "./settings_looks";
import { phoneSection } from "./settings_phone";
import { accountSection, budgetSection, notifySection, privacySection, updateSection, viewSection } from "./settings_prefs";
import { dropListeners, LoadSeq, note, section } from "./settings_parts";
import type { Prefs } from "../types";

const seq = new LoadSeq();

function slot(id: string): HTMLElement {
  return el("div", { class: "set-slot", "data-slot": id }, note("불러오는 중…"));
}

export function openSettings(bridge: Bridge, at: string | null = null): void {
  const dialog = byId<HTMLDialogElement>("settings");
  dropListeners();
  const mine = seq.next();
  const fresh = () => seq.current(mine) && dialog.open;
  let body = dialog.querySelector<HTMLElement>(".body");
  if (!body) {
    body = el("div", { class: "body" });
    dialog.insertBefore(body, dialog.querySelector("form"));
  }
  dialog.querySelector(".theme-row")?.remove();
  const agents = slot("agents");
  const account = slot("account");
  const prefs = slot("prefs");
  const phone = slot("phone");
  const looks = slot("looks");
  const themes = slot("themes");
  const update = slot("update");
  body.replaceChildren(agents, account, prefs, phone, looks, themes, update, privacySection());
  if (!dialog.open) dialog.showModal();
  if (!dialog.dataset.wired) {
    dialog.dataset.wired = "1";
    dialog.addEventListener("close", () => {
      seq.next();
      dropListeners();
    });
  }

  const fill = (box: HTMLElement, nodes: (Node | null)[]) => {
    if (!fresh()) return;
    box.replaceChildren(...nodes.filter((n): n is Node => n !== null));
    if (at && box.querySelector(`[data-section="${at}"]`)) box.querySelector(`[data-section="${at}"]`)!.scrollIntoView({ block: "start" });
  };
  const fail = (box: HTMLElement, id: string, title: string) => (err: unknown) =>
    fill(box, [section(id, title, note(bridge.missing(C.get_prefs) ? "아직 준비 중이에요" : String((err as Error)?.message ?? err), "error"))]);

  void fillAgentSections(bridge, dialog, agents, fresh);
  void bridge
    .invoke(C.account_status)
    .then((s) => fill(account, [accountSection(bridge, s.linked)]))
    .catch(() => fill(account, [accountSection(bridge, null)]));
  const drawPrefs = (p: Prefs) => {
    fill(prefs, [notifySection(bridge, p)]);
    fill(looks, [budgetSection(bridge, p), viewSection(bridge, p, drawPrefs)]);
  };
  void bridge.invoke(C.get_prefs).then(drawPrefs).catch(fail(prefs, "notify", "알림"));
  void bridge
    .invoke(C.phone_status)
    .then((p) => fill(phone, [phoneSection(bridge, p)]))
    .catch(() => fill(phone, [phoneSection(bridge, null)]));
  const drawThemes = () => void themesSection(bridge, fresh, drawThemes).then((s) => s && fill(themes, [s]));
  drawThemes();
  void bridge
    .invoke(C.update_status)
    .then((u) => fill(update, [updateSection(bridge, u)]))
    .catch(() => fill(update, [updateSection(bridge, null)]));
}
