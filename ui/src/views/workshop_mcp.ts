// The MCP server form of the workshop. A new server picks its scope and
// name; an existing one keeps both. Values stay hidden until "보기"; the
// back end sends stored values masked and keeps them when the mask comes
// back. Save, check (a second press before a project's own command runs)
// and remove (a second press) go through the `claude` command.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { el } from "../dom";
import { errorText } from "../toast";
import type { McpInfo, Workshop } from "../types";
import {
  buildMcpConfig, classifyCheck, fieldsOf, groupLabel, maskLines, maskOutput, oneLine, valuesOf, type McpFields,
} from "./workshop_rules";
import { button, field, pressTwice, type EditGuard } from "./work_ui";

export interface McpFormHooks {
  guard: EditGuard;
  reload(select: { scope: string; root: string; name: string } | null, notice: string): void;
  notice: string;
}

// Values typed into a form this run: the listing only ever sends masks, so
// these are the ones a check's output could show in the clear.
const typedValues = new Set<string>();

interface Target {
  scope: string;
  root: string;
  label: string;
}

function targets(w: Workshop): Target[] {
  const out: Target[] = [{ scope: "user", root: "", label: groupLabel("user", w.userDir) }];
  for (const p of w.projects) {
    out.push({ scope: "local", root: p, label: `${groupLabel("local", p)} — ${p}` });
    out.push({ scope: "project", root: p, label: `${groupLabel("project", p)} — ${p}` });
  }
  return out;
}

function masked(area: HTMLTextAreaElement, real: () => string, sep: string, hidden: boolean): void {
  area.value = hidden ? maskLines(real(), sep) : real();
  area.readOnly = hidden;
  area.classList.toggle("masked", hidden);
}

// `server` null: a new server.
export function mcpForm(bridge: Bridge, w: Workshop, server: McpInfo | null, hooks: McpFormHooks): HTMLElement {
  const fields: McpFields = server ? fieldsOf(server) : { kind: "stdio", command: "", args: "", env: "", url: "", headers: "" };
  const locked = Boolean(server?.oauth);
  const canRun = w.cli;
  let hidden = Boolean(server) && (fields.env !== "" || fields.headers !== "");
  const touch = () => hooks.guard.touch();

  const where = targets(w);
  const scopeSel = el("select", { name: "scope" });
  where.forEach((t, i) => scopeSel.append(el("option", { value: String(i) }, t.label)));
  const nameIn = el("input", { name: "name", autocomplete: "off", spellcheck: "false", placeholder: "docs" });
  const kind = el("select", { name: "kind", disabled: locked });
  for (const k of ["stdio", "http", "sse"]) kind.append(el("option", { value: k, selected: k === fields.kind }, k));
  const command = el("input", { name: "command", value: fields.command, autocomplete: "off", spellcheck: "false", readonly: locked });
  const args = el("textarea", { name: "args", rows: 3, spellcheck: "false", readonly: locked });
  args.value = fields.args;
  const env = el("textarea", { name: "env", rows: 3, spellcheck: "false" });
  const url = el("input", { name: "url", value: fields.url, autocomplete: "off", spellcheck: "false", placeholder: "https://", readonly: locked });
  const headers = el("textarea", { name: "headers", rows: 3, spellcheck: "false" });
  const reveal = button("보기", () => {
    hidden = !hidden;
    paintValues();
  }, "reveal");
  const paintValues = () => {
    masked(env, () => fields.env, "=", hidden || locked);
    masked(headers, () => fields.headers, ":", hidden || locked);
    reveal.textContent = hidden ? "보기" : "가리기";
    reveal.hidden = locked || (!fields.env && !fields.headers && !hidden);
  };
  env.addEventListener("input", () => (fields.env = env.value));
  headers.addEventListener("input", () => (fields.headers = headers.value));
  command.addEventListener("input", () => (fields.command = command.value));
  args.addEventListener("input", () => (fields.args = args.value));
  url.addEventListener("input", () => (fields.url = url.value));

  const stdioPart = el("div", { class: "kind-stdio" }, field("명령", command), field("인자", args, "한 줄에 하나씩"), field("환경 변수", env, "KEY=value 를 한 줄에 하나씩"));
  const httpPart = el("div", { class: "kind-http" }, field("주소", url), field("헤더", headers, "이름: 값 을 한 줄에 하나씩"));
  const paintKind = () => {
    fields.kind = kind.value;
    stdioPart.hidden = kind.value !== "stdio";
    httpPart.hidden = kind.value === "stdio";
  };
  kind.addEventListener("change", paintKind);

  const result = el("div", { class: "ws-result", role: "status" }, hooks.notice ? el("p", {}, hooks.notice) : null);
  const show = (text: string, bad: boolean) => {
    result.className = `ws-result${bad ? " error" : ""}`;
    result.replaceChildren(el("p", {}, text));
  };
  const where0 = (): { scope: string; root: string; name: string } =>
    server ? { scope: server.scope, root: server.root, name: server.name } : { ...pick(), name: nameIn.value.trim() };
  const pick = () => {
    const t = where[Number(scopeSel.value)] ?? where[0]!;
    return { scope: t.scope, root: t.root };
  };

  const save = button("저장", () => {
    const built = buildMcpConfig(fields);
    if ("error" in built) {
      show(built.error, true);
      return;
    }
    const target = where0();
    if (!target.name) {
      show("이름을 적어 주세요", true);
      return;
    }
    show("저장하는 중…", false);
    bridge.invoke(C.mcp_save, { scope: target.scope, root: target.root, name: target.name, config: built.config }).then(
      (text) => {
        for (const v of valuesOf(fields)) typedValues.add(v);
        hooks.guard.clean();
        // The listing names the user scope's root by the Claude folder.
        hooks.reload({ ...target, root: target.scope === "user" ? w.userDir : target.root }, text.trim() ? text : "완료");
      },
      (err) => show(`실패: ${errorText(err)}`, true),
    );
  }, "primary save");

  const checkOnce = () => {
    const target = where0();
    show("확인하는 중…", false);
    const values = [...valuesOf(fields), ...typedValues];
    const paint = (out: string) => {
      const verdict = classifyCheck(out, fields.kind);
      result.className = `ws-result check ${verdict.level}`;
      result.replaceChildren(
        el("p", { class: "verdict" }, verdict.text),
        el("details", { open: verdict.level === "unknown" }, el("summary", {}, "claude 가 보낸 원문"), el("pre", { class: "raw" }, maskOutput(out, values))),
      );
    };
    bridge.invoke(C.mcp_check, { root: target.scope === "user" ? "" : target.root, name: target.name }).then(paint, (err) => paint(`실패: ${errorText(err)}`));
  };
  // A project's shared stdio server (from its repository's .mcp.json) runs
  // its command on this PC: a second press.
  const runsProjectCommand = server !== null && server.scope === "project" && server.kind === "stdio";
  const check = runsProjectCommand
    ? pressTwice("연결 확인", `한 번 더 — '${oneLine(server.command, 60)}' 를 실제로 실행해요`, 4000, checkOnce, "check")
    : button("연결 확인", checkOnce, "check");
  const remove = pressTwice("지우기", "한 번 더 누르면 지워요(사본은 backups 에)", 4000, () => {
    if (!server) return;
    show("지우는 중…", false);
    bridge.invoke(C.mcp_remove, { scope: server.scope, root: server.root, name: server.name }).then(
      (text) => {
        hooks.guard.clean();
        hooks.reload(null, text.trim() ? text : "완료");
      },
      (err) => show(`실패: ${errorText(err)}`, true),
    );
  });
  save.hidden = locked;
  remove.hidden = !server;
  check.hidden = !server;
  for (const b of [save, remove, check]) b.disabled = !canRun;

  const head = server
    ? el("div", { class: "fixed" },
        el("h3", {}, server.name),
        el("p", { class: "muted" }, `${groupLabel(server.scope, server.root)}${server.scope === "user" ? "" : ` — ${server.root}`}`),
        el("p", { class: "hint" }, "범위를 옮기려면 지우고 새로 추가"))
    : el("div", { class: "fixed" }, el("h3", {}, "새 MCP 서버"), field("범위", scopeSel), field("이름", nameIn));
  const form = el("form", { class: "ws-form mcp-form", "data-name": server?.name ?? "" },
    head,
    locked ? el("p", { class: "note" }, "OAuth 로 로그인하는 서버라 여기서는 연결 확인과 지우기만 돼요") : null,
    canRun ? null : el("p", { class: "note" }, "claude 명령을 찾지 못해 보기만 돼요"),
    field("종류", kind),
    stdioPart,
    httpPart,
    el("div", { class: "values-bar" }, reveal, server ? el("span", { class: "hint" }, "저장된 값은 가린 채 와요 — 그대로 두면 그 값을 지켜요") : null),
    el("div", { class: "actions" }, remove, check, save),
    result,
  );
  form.addEventListener("submit", (e) => e.preventDefault());
  form.addEventListener("input", touch);
  form.addEventListener("change", touch);
  paintKind();
  paintValues();
  return form;
}
