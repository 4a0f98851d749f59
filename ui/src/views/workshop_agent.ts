// The sub-agent form of the workshop: where it is saved, its name,
// description, model, tools, colour and instructions; save and a delete
// that takes a second press.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { el } from "../dom";
import { errorText } from "../toast";
import type { AgentDef, Workshop } from "../types";
import { COLORS, KNOWN_TOOLS, MODELS, joinTools, splitTools } from "./workshop_rules";
import { button, field, pressTwice, type EditGuard } from "./work_ui";

export interface AgentFormHooks {
  guard: EditGuard;
  // The list changed on disk: read it again, showing `path` when given and
  // the line that says what happened.
  reload(path: string | null, notice: string): void;
  // The line a form painted after a reload starts with.
  notice: string;
}

interface Place {
  scope: string;
  root: string;
  label: string;
}

function places(w: Workshop, def: AgentDef): Place[] {
  const out: Place[] = [{ scope: "user", root: w.userDir, label: `내 모든 프로젝트(사용자) — ${w.userDir}` }];
  for (const p of w.projects) out.push({ scope: "project", root: p, label: `프로젝트 — ${p}` });
  if (def.root && !out.some((p) => p.scope === def.scope && p.root === def.root)) {
    out.push({ scope: def.scope, root: def.root, label: `${def.scope === "user" ? "사용자" : "프로젝트"} — ${def.root}` });
  }
  return out;
}

// `def.path` empty: a new agent.
export function agentForm(bridge: Bridge, w: Workshop, def: AgentDef, hooks: AgentFormHooks): HTMLElement {
  let oldPath: string | null = def.path || null;
  const touch = () => hooks.guard.touch();
  const where = places(w, def);
  const place = el("select", { name: "place" });
  where.forEach((p, i) => place.append(el("option", { value: String(i), selected: p.scope === def.scope && p.root === def.root }, p.label)));
  const name = el("input", { name: "name", placeholder: "code-reviewer", value: def.name, autocomplete: "off", spellcheck: "false" });
  const description = el("input", { name: "description", value: def.description, autocomplete: "off" });
  const model = el("select", { name: "model" });
  const models: string[] = [...MODELS];
  if (def.model && !models.includes(def.model)) models.push(def.model);
  for (const m of models) model.append(el("option", { value: m, selected: m === (def.model || "inherit") }, m));
  const { picked, extra } = splitTools(def.tools);
  const boxes = KNOWN_TOOLS.map((tool) => {
    const box = el("input", { type: "checkbox", name: "tool", value: tool, checked: picked.has(tool) });
    return { tool, box, label: el("label", { class: "tool" }, box, tool) };
  });
  const freeTools = el("input", { name: "tools-extra", value: extra, placeholder: "mcp__docs__search, …", autocomplete: "off", spellcheck: "false" });
  const color = el("select", { name: "color" });
  const colors: string[] = [...COLORS];
  if (def.color && !colors.includes(def.color)) colors.push(def.color);
  for (const c of colors) color.append(el("option", { value: c, selected: c === def.color }, c || "없음"));
  const body = el("textarea", { name: "body", rows: 10, spellcheck: "false" });
  body.value = def.body;
  const result = el("p", { class: "ws-result", role: "status" }, hooks.notice);

  const record = (): AgentDef => {
    const p = where[Number(place.value)] ?? where[0]!;
    return {
      scope: p.scope,
      root: p.root,
      path: oldPath ?? "",
      name: name.value.trim(),
      description: description.value.trim(),
      tools: joinTools(boxes.filter((b) => b.box.checked).map((b) => b.tool), freeTools.value),
      model: model.value,
      color: color.value,
      body: body.value,
    };
  };

  const save = button("저장", () => {
    result.className = "ws-result";
    result.textContent = "저장하는 중…";
    bridge.invoke(C.save_agent, { def: record(), oldPath }).then(
      (path) => {
        oldPath = path;
        hooks.guard.clean();
        hooks.reload(path, `저장했어요 — 새로 여는 세션부터 /agents 에 보여요 (${path})`);
      },
      (err) => {
        result.className = "ws-result error";
        result.textContent = errorText(err);
      },
    );
  }, "primary save");
  const remove = pressTwice("지우기", "한 번 더 누르면 지워요(사본은 backups 에)", 4000, () => {
    if (!oldPath) return;
    const path = oldPath;
    bridge.invoke(C.delete_agent, { path }).then(
      () => {
        hooks.guard.clean();
        hooks.reload(null, "");
      },
      (err) => {
        result.className = "ws-result error";
        result.textContent = errorText(err);
      },
    );
  });
  remove.hidden = !oldPath;

  const form = el("form", { class: "ws-form agent-form", "data-path": oldPath ?? "" },
    el("h3", {}, oldPath ? def.name : "새 에이전트"),
    field("저장할 곳", place),
    field("이름", name, "영문 소문자·숫자·하이픈"),
    field("설명", description, "언제 이 에이전트를 쓰는지 적어 주세요"),
    field("모델", model),
    el("fieldset", { class: "field tools" }, el("legend", {}, "쓸 도구"), ...boxes.map((b) => b.label), freeTools),
    field("색", color),
    field("지시", body),
    el("div", { class: "actions" }, remove, save),
    result,
  );
  form.addEventListener("submit", (e) => e.preventDefault());
  form.addEventListener("input", touch);
  form.addEventListener("change", touch);
  return form;
}
