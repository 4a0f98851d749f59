// Start: the bridge, the preferences and theme, the views and their events,
// then the first state. Any failure here replaces the page with its text.
import "./style.css";
import { C, E } from "./contract";
import { connect, type Bridge } from "./bridge";
import { el } from "./dom";
import { applyTheme, pickTheme, t } from "./terms";
import { applyPrefs, fitTopbar, watchLayout } from "./layout";
import { errorText, initToast, showToast } from "./toast";
import { setState, watchState } from "./store";
import { initTopbar, startLevelChip } from "./views/topbar";
import { initRoster } from "./views/roster";
import { initApprovals } from "./views/approvals";
import { initHall } from "./views/hall";
import { initVault } from "./views/vault";
import { initBanner } from "./views/banner";
import { initQuit } from "./views/quit";
import { initDialogs } from "./views/dialogs";
import { initStamina } from "./views/stamina";
import { initUpdateBar } from "./views/update";
import { initPoster } from "./views/poster";
import { initQuiet } from "./views/quiet";
import { initGoto } from "./views/goto";
import { initConvo } from "./views/convo";
import { initChanges } from "./views/changes";
import { initThemes, loadStoredThemes } from "./views/themes";
import { initTerminal } from "./views/terminal";
import { initTeam } from "./views/team_dialog";
import { initGuide } from "./views/guide";
import { initTutorial } from "./views/tutorial";
import { initWork } from "./views/work";
import { initWorkshop } from "./views/workshop";
import { initSkipLink } from "./views/skip_link";
import type { Prefs } from "./types";

async function readPrefs(bridge: Bridge): Promise<Prefs | null> {
  try {
    return await bridge.invoke(C.get_prefs);
  } catch {
    return null;
  }
}

function followEvents(bridge: Bridge): void {
  bridge.listen(E.state, setState);
  bridge.listen(E.notice, (text) => showToast(String(text), true));
  bridge.listen(E.hooksFixed, (label) => showToast(`훅을 다시 설치했어요 — ${String(label)}`));
  bridge.listen(E.welcomeBack, (p) => {
    const w = p as { mins?: number; text?: string } | null;
    if (w) showToast(`${w.mins ?? 0}분 동안 기다린 일 — ${w.text ?? ""}`);
  });
  bridge.listen(E.visible, (on) => document.body.classList.toggle("hidden-window", on === false));
  const verb = (decision: unknown, answerWord?: string) =>
    decision === "deny" ? t("deny") : decision === "answer" && answerWord ? answerWord : t("approve");
  bridge.listen(E.remoteDecided, (p) => {
    const d = p as { from?: string; decision?: string } | null;
    showToast(`${d?.from ?? ""}에서 ${verb(d?.decision)}했어요`);
  });
  bridge.listen(E.phoneDecided, (p) => {
    const d = p as { from?: string; decision?: string } | null;
    showToast(`${d?.from || "폰"}에서 ${verb(d?.decision, "답")}했어요`);
  });
  bridge.listen(E.remoteMsg, (p) => {
    const m = p as { from?: string; session?: string } | null;
    showToast(`${m?.from ?? ""}에서 보낸 말을 '${m?.session ?? ""}' 세션에 넣었어요`);
  });
  bridge.listen(E.phoneNew, (name) => showToast(`새 폰을 연결했어요 — ${String(name)}`));
}

async function start(): Promise<void> {
  initToast();
  const { bridge, firstState } = await connect();
  const prefs = await readPrefs(bridge);
  const themeId = bridge.live ? prefs?.themeId : new URLSearchParams(location.search).get("theme") ?? prefs?.themeId;
  applyTheme(pickTheme(themeId, (await loadStoredThemes(bridge)).themes));
  initSkipLink();
  initTopbar(bridge);
  initHall(bridge);
  initRoster(bridge);
  initApprovals(bridge);
  initPoster(bridge);
  initQuiet(bridge);
  initGoto(bridge);
  initConvo(bridge);
  initChanges(bridge);
  initThemes(bridge, { themeChosen: prefs?.themeChosen as boolean | undefined });
  initVault(bridge);
  const banner = initBanner(bridge);
  initQuit(bridge);
  initDialogs(bridge, prefs !== null);
  initTeam(bridge);
  initGuide(bridge);
  initUpdateBar(bridge);
  initTerminal(bridge);
  initWork(bridge);
  initWorkshop(bridge);
  followEvents(bridge);
  applyPrefs(prefs ?? {}, bridge.live);
  watchLayout(bridge.live);

  const readHooks = (first: boolean) =>
    bridge
      .invoke(C.hook_status)
      .then((h) => {
        if (first && h?.error) banner.raise(h.error);
        banner.hooksMissing(h?.installed === false);
      })
      .catch(() => {});
  void readHooks(true);
  bridge.listen(E.prefs, () => void readHooks(false));
  bridge.listen(E.hooksFixed, () => void readHooks(false));
  setState(firstState ?? (await bridge.invoke(C.get_state)));
  initStamina(bridge);
  // The counts change the topbar's width.
  watchState(() => requestAnimationFrame(fitTopbar));
  startLevelChip(bridge);
  // The welcome dialog comes first; the tutorial only once a theme is chosen.
  initTutorial(bridge, prefs?.guideSeen as boolean | undefined, prefs?.themeChosen === false);
  document.body.classList.add("ready");
  performance.mark("velmora-ui-ready");
}

start().catch((err) => {
  const box = el("div", { class: "fatal", role: "alert" }, errorText(err));
  document.body.replaceChildren(box);
});
