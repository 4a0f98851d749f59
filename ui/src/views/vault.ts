// The cost button: today's and this month's spending with the budget bar,
// unfolding into the week against last week, the splits by account, model
// and project, the exchange rate and the models without a price. Hidden when
// the back end has no cost figures.
import { C, E } from "../contract";
import type { Bridge } from "../bridge";
import { onPage } from "../page_events";
import { append, byId, clear, el } from "../dom";
import { t } from "../terms";
import type { Vault } from "../types";

export const won = (n: number) => `₩${Math.round(n).toLocaleString("ko-KR")}`;

const rateSources: Record<string, string> = {
  live: "오늘 환율",
  cached: "마지막으로 받은 환율",
  fixed: "고정 환율(인터넷 연결 없음)",
};

// "none" below 80 % of the budget, "warn" from 80, "over" from 100.
export function budgetLevel(pct: number | null): "none" | "warn" | "over" {
  if (pct === null || !Number.isFinite(pct)) return "none";
  if (pct >= 100) return "over";
  return pct >= 80 ? "warn" : "none";
}

// This week against last week at the same time: "+12%", "−5%", "새로" when
// last week spent nothing.
export function weekChange(week: number, lastWeek: number): string {
  if (lastWeek <= 0) return week > 0 ? "지난주엔 없었어요" : "";
  const pct = Math.round(((week - lastWeek) / lastWeek) * 100);
  return pct === 0 ? "지난주와 같아요" : pct > 0 ? `+${pct}%` : `−${-pct}%`;
}

function budgetPct(v: Vault): number | null {
  if (v.budgetKrw <= 0) return null;
  return v.budgetPct ?? Math.round((v.monthKrw / v.budgetKrw) * 100);
}

function budgetBar(v: Vault): HTMLElement | null {
  const pct = budgetPct(v);
  if (pct === null) return null;
  const level = budgetLevel(pct);
  const fill = el("span", { class: "fill" });
  fill.style.width = `${Math.min(100, Math.max(0, pct))}%`;
  return el("span", { class: `budget-bar ${level}`, "data-level": level, role: "meter", "aria-valuenow": pct, "aria-valuemin": 0, "aria-valuemax": 100, title: `예산 ${won(v.budgetKrw)} 중 ${pct}%` }, fill);
}

function list(title: string, rows: { name: string; krw: number }[], cls: string): HTMLElement | null {
  if (rows.length === 0) return null;
  return el(
    "div",
    { class: `vault-list ${cls}` },
    el("h4", {}, title),
    el("ul", {}, ...rows.map((r) => el("li", {}, el("span", { class: "name" }, r.name), el("span", { class: "krw" }, won(r.krw))))),
  );
}

export function vaultDetails(v: Vault): Node[] {
  const pct = budgetPct(v);
  const change = weekChange(v.weekKrw, v.lastWeekKrw);
  const source = rateSources[v.rateSource] ?? v.rateSource;
  return [
    el("div", { class: "month" }, `이번 달 ${won(v.monthKrw)}`, el("span", { class: "muted" }, ` · API 가격으로 $${v.monthUsd.toFixed(2)}`)),
    el("div", { class: "week" }, `이번 주 ${won(v.weekKrw)} · 지난주 같은 때 ${won(v.lastWeekKrw)}`, change ? el("span", { class: "change" }, ` (${change})`) : null),
    pct === null ? null : el("div", { class: `budget ${budgetLevel(pct)}` }, `예산 ${won(v.budgetKrw)} 중 ${pct}% 썼어요`),
    v.byAccount.length > 1 ? list("계정별", v.byAccount, "by-account") : null,
    list("모델별", v.byModel.map((m) => ({ name: m.model, krw: m.krw })), "by-model"),
    list("프로젝트별", v.byProject, "by-project"),
    el("div", { class: "rate muted" }, `${source} ₩${v.rate.toLocaleString("ko-KR")}/$${v.rateDate ? ` · ${v.rateDate}` : ""} · 기록 파일 ${v.scannedFiles.toLocaleString("ko-KR")}개${v.scanning ? " · 세는 중" : ""}`),
    v.unknownModels.length ? el("div", { class: "unknown muted" }, `단가를 모르는 모델(₩0으로 셈): ${v.unknownModels.join(", ")}`) : null,
  ].filter((n): n is HTMLElement => n !== null);
}

export function initVault(bridge: Bridge): void {
  const box = byId("vault");
  const details = el("div", { class: "vault-details", hidden: true });
  const show = (v: Vault) => {
    clear(box);
    const button = el(
      "button",
      { type: "button", class: "vault-button", "aria-expanded": String(!details.hidden) },
      `${t("vaultShort")} 오늘 ${won(v.todayKrw)} · 이번 달 ${won(v.monthKrw)}`,
    );
    const bar = budgetBar(v);
    if (bar) button.append(bar);
    box.dataset.budget = budgetLevel(budgetPct(v));
    button.addEventListener("click", () => {
      details.hidden = !details.hidden;
      button.setAttribute("aria-expanded", String(!details.hidden));
    });
    clear(details);
    append(details, ...vaultDetails(v));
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
