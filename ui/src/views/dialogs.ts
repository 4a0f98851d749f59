// The topbar's tool buttons: the settings and ledger dialogs, the small-window
// and always-on-top switches.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { onPage } from "../page_events";
import { byId } from "../dom";
import { applyPrefs, currentPrefs } from "../layout";
import { errorText, showToast } from "../toast";
import { openLedger } from "./ledger";
import { openSettings } from "./settings";

function togglePref(bridge: Bridge, key: "mini" | "alwaysOnTop") {
  const next = !currentPrefs()[key];
  bridge
    .invoke(C.set_prefs, { [key]: next })
    .then((p) => applyPrefs(p, bridge.live))
    .catch((err) => showToast(errorText(err), true));
}

export function initDialogs(bridge: Bridge, prefsReadable: boolean): void {
  const click = (id: string, fn: () => void) => byId(id).addEventListener("click", fn);
  click("btn-settings", () => openSettings(bridge));
  onPage("settings", (at) => openSettings(bridge, typeof at === "string" ? at : null));
  click("btn-ledger", () => openLedger(bridge));
  onPage("ledger", () => openLedger(bridge));
  click("btn-mini", () => togglePref(bridge, "mini"));
  click("btn-top", () => togglePref(bridge, "alwaysOnTop"));
  for (const id of ["btn-mini", "btn-top"]) byId<HTMLButtonElement>(id).disabled = !prefsReadable;
  bridge.listen(E.prefs, () => {
    bridge.invoke(C.get_prefs).then((p) => applyPrefs(p, bridge.live)).catch(() => {});
  });
}
