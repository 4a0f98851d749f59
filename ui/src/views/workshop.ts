// The workshop ("작업실"): Claude Code's sub-agents, MCP servers and skills
// for the user's Claude folder and the known project folders, each list in
// its groups beside the form of the chosen entry.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { append, byId, clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import type { AgentDef, McpInfo, SkillInfo, Workshop } from "../types";
import "./work.css";
import { agentForm } from "./workshop_agent";
import { mcpForm } from "./workshop_mcp";
import { TEMPLATES, agentFromTemplate, blankAgent, groups } from "./workshop_rules";
import { EditGuard, button, painted } from "./work_ui";

type Tab = "agents" | "mcp" | "skills";

type Choice =
  | { kind: "agent"; path: string }
  | { kind: "newAgent"; def: AgentDef }
  | { kind: "mcp"; scope: string; root: string; name: string }
  | { kind: "newMcp" }
  | null;

export function initWorkshop(bridge: Bridge): void {
  const dialog = el("dialog", { id: "workshop", class: "modal workshop", "aria-label": "작업실" });
  const tabs: Record<Tab, HTMLButtonElement> = {
    agents: el("button", { type: "button", role: "tab", "data-tab": "agents" }),
    mcp: el("button", { type: "button", role: "tab", "data-tab": "mcp" }),
    skills: el("button", { type: "button", role: "tab", "data-tab": "skills" }),
  };
  const note = el("p", { class: "ws-guard", role: "status" });
  const guard = new EditGuard((text) => {
    note.textContent = text;
    showToast(text);
  });
  const refresh = button("새로 고침", () => guard.leave(() => void load(current)), "refresh");
  const close = button("✕", () => guard.leave(() => dialog.close()), "close");
  close.setAttribute("aria-label", "닫기");
  const list = el("div", { class: "ws-list" });
  const pane = el("div", { class: "ws-pane" });
  const body = el("div", { class: "ws-body" }, list, pane);
  dialog.append(
    el("div", { class: "work-head" }, el("h2", {}, "작업실"), el("div", { class: "tabs", role: "tablist" }, tabs.agents, tabs.mcp, tabs.skills), refresh, close),
    note,
    body,
  );
  document.body.appendChild(dialog);

  let data: Workshop | null = null;
  let tab: Tab = "agents";
  let current: Choice = null;
  let seq = 0;
  // What the last action did, for the list painted after it.
  let notice = "";

  dialog.addEventListener("cancel", (e) => {
    if (!guard.mayLeave()) e.preventDefault();
  });
  dialog.addEventListener("close", () => {
    guard.clean();
    note.textContent = "";
  });

  const paintTabs = () => {
    const n = (k: Tab) => (data ? (k === "agents" ? data.agents.length : k === "mcp" ? data.mcp.length : data.skills.length) : 0);
    tabs.agents.textContent = `하위 에이전트 ${n("agents")}`;
    tabs.mcp.textContent = `MCP 서버 ${n("mcp")}`;
    tabs.skills.textContent = `스킬 ${n("skills")}`;
    for (const [k, b] of Object.entries(tabs)) b.setAttribute("aria-selected", String(k === tab));
  };

  const choose = (next: Choice) => {
    note.textContent = "";
    notice = "";
    current = next;
    paint();
  };
  const ask = (next: Choice) => guard.leave(() => choose(next));

  const row = (label: string, sub: string, selected: boolean, fn: () => void, attrs: Record<string, string> = {}) => {
    const b = el("button", { type: "button", class: `ws-item${selected ? " current" : ""}`, ...attrs }, el("span", { class: "name" }, label), sub ? el("span", { class: "sub" }, sub) : null);
    b.addEventListener("click", fn);
    return el("li", {}, b);
  };

  const grouped = <T extends { scope: string; root: string; name: string }>(items: T[], item: (x: T) => HTMLElement) => {
    const out = el("div", { class: "ws-groups" });
    for (const g of groups(items)) {
      out.append(el("h4", { title: g.root }, g.label), el("ul", {}, ...g.items.map(item)));
    }
    if (items.length === 0) out.append(el("p", { class: "muted" }, "아직 없어요"));
    return out;
  };

  const paintAgents = (w: Workshop) => {
    const chooser = el("div", { class: "templates", hidden: true },
      ...TEMPLATES.map((t) => button(t.label, () => ask({ kind: "newAgent", def: agentFromTemplate(t, "user", w.userDir) }))),
      button("빈 에이전트", () => ask({ kind: "newAgent", def: blankAgent("user", w.userDir) })));
    const add = button("+ 새 에이전트", () => (chooser.hidden = !chooser.hidden), "add");
    list.append(add, chooser, grouped(w.agents, (a) =>
      row(a.name, a.description, current?.kind === "agent" && current.path === a.path, () => ask({ kind: "agent", path: a.path }), { "data-path": a.path })));
    const hooks = { guard, notice, reload: (path: string | null, said: string) => void load(path ? { kind: "agent", path } : null, true, said) };
    if (current?.kind === "newAgent") pane.append(agentForm(bridge, w, current.def, hooks));
    else if (current?.kind === "agent") {
      const path = current.path;
      const def = w.agents.find((a) => a.path === path);
      pane.append(def ? agentForm(bridge, w, def, hooks) : el("p", { class: "muted" }, "그 에이전트 파일이 이제 없어요"));
    } else pane.append(el("p", { class: "muted hint-pane" }, "왼쪽에서 에이전트를 고르거나 새로 만들어 보세요"));
  };

  const sameServer = (m: McpInfo, p: Choice) => p?.kind === "mcp" && p.scope === m.scope && p.root === m.root && p.name === m.name;

  const paintMcp = (w: Workshop) => {
    const add = button("+ MCP 서버 추가", () => ask({ kind: "newMcp" }), "add");
    add.disabled = !w.cli;
    if (!w.cli) add.title = "claude 명령을 찾지 못해 보기만 돼요";
    append(list, add, w.cli ? null : el("p", { class: "note" }, "claude 명령을 찾지 못해 보기만 돼요"), grouped(w.mcp, (m) =>
      row(m.name, m.kind === "stdio" ? m.command : m.url, sameServer(m, current), () => ask({ kind: "mcp", scope: m.scope, root: m.root, name: m.name }), { "data-name": m.name })));
    const hooks = { guard, notice, reload: (sel: { scope: string; root: string; name: string } | null, said: string) => void load(sel ? { kind: "mcp", ...sel } : null, true, said) };
    if (current?.kind === "newMcp") pane.append(mcpForm(bridge, w, null, hooks));
    else if (current?.kind === "mcp") {
      const server = w.mcp.find((m) => sameServer(m, current));
      pane.append(server ? mcpForm(bridge, w, server, hooks) : el("p", { class: "muted" }, "그 서버가 이제 목록에 없어요"));
    } else pane.append(el("p", { class: "muted hint-pane" }, "왼쪽에서 서버를 고르거나 새로 추가해 보세요"));
  };

  const paintSkills = (w: Workshop) => {
    list.append(grouped(w.skills, (s: SkillInfo) => {
      const open = button("폴더 열기", () => bridge.invoke(C.open_folder, { path: s.dir }).catch((err) => showToast(errorText(err), true)), "open");
      return el("li", { class: "skill" }, el("span", { class: "name" }, s.name), el("span", { class: "sub" }, s.description), open);
    }));
    pane.append(el("p", { class: "muted hint-pane" }, "스킬은 폴더의 SKILL.md 로 만들어요 — 폴더를 열어 고쳐 주세요"));
  };

  function paint(): void {
    paintTabs();
    clear(list);
    clear(pane);
    body.dataset.tab = tab;
    if (!data) return;
    if (tab === "agents") paintAgents(data);
    else if (tab === "mcp") paintMcp(data);
    else paintSkills(data);
    if (notice && !pane.querySelector("form")) pane.prepend(el("p", { class: "ws-result", role: "status" }, notice));
  }

  // Reads the workshop again; `keep` says the form just saved, so it shows
  // the saved entry without asking the guard.
  async function load(select: Choice, keep = false, said = ""): Promise<void> {
    const mine = ++seq;
    if (!keep) {
      clear(list);
      clear(pane);
      list.append(el("p", { class: "muted" }, "불러오는 중…"));
    }
    try {
      const w = await bridge.invoke(C.get_workshop);
      if (mine !== seq) return;
      data = w;
      current = select;
      notice = said;
      paint();
      notice = "";
      painted(dialog);
    } catch (err) {
      if (mine !== seq) return;
      data = null;
      paintTabs();
      clear(list);
      clear(pane);
      list.append(el("p", { class: "error" }, errorText(err)));
    }
  }

  for (const [k, b] of Object.entries(tabs) as [Tab, HTMLButtonElement][]) {
    b.addEventListener("click", () => {
      if (k === tab) return;
      guard.leave(() => {
        tab = k;
        current = null;
        note.textContent = "";
        paint();
      });
    });
  }

  const open = () => {
    if (!dialog.open) dialog.showModal();
    void load(current);
  };
  byId("btn-workshop").addEventListener("click", open);
}
