// The cost button: today's spending, unfolding into the month, the budget and
// the split by model. Hidden when the back end has no cost figures.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { onPage } from "../page_events";
import { append, byId, clear, el } from "../dom";
import { t } from "../terms";
import type { Vault } from "../types";

const won = (n: number) => `₩${Math.round(n).toLocaleString("ko-KR")}`;

export function initVault(bridge: Bridge): void {
  const box = byId("vault");
  const details = el("div", { class: "vault-details", hidden: true });
  const show = (v: Vault) => {
    clear(box);
    const button = el("button", { type: "button", class: "vault-button" }, `${t("vaultShort")} ${won(v.todayKrw)}`);
    button.addEventListener("click", () => (details.hidden = !details.hidden));
    clear(details);
    append(
      details,
      el("div", {}, `이번 달 ${won(v.monthKrw)} ($${v.monthUsd.toFixed(2)})`),
      el("div", {}, `이번 주 ${won(v.weekKrw)} · 지난주 ${won(v.lastWeekKrw)}`),
      v.budgetKrw > 0 ? el("div", {}, `예산 ${won(v.budgetKrw)}${v.budgetPct === null ? "" : ` 중 ${v.budgetPct}%`}`) : null,
      ...v.byModel.slice(0, 4).map((m) => el("div", { class: "model" }, `${m.model} ${won(m.krw)}`)),
    );
    box.append(button, details);
    box.hidden = false;
    box.title = t("vault");
  };
  bridge.listen(E.vault, (v) => show(v as Vault));
  onPage("vault", () => (details.hidden = false));
  bridge
    .invoke(C.get_vault)
    .then(show)
    .catch(() => (box.hidden = true));
}
