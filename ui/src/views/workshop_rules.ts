// The workshop's rules that need no page: the order and groups of its lists,
// the agent templates and the tools field, the MCP form's config and its
// refusals, and how a check's output reads.
import type { AgentDef, McpInfo } from "../types";

export interface Scoped {
  scope: string;
  root: string;
  name: string;
}

const SCOPE_ORDER: Record<string, number> = { user: 0, local: 1, project: 2 };

// User scope first, then by root, then user, local, project, other, then name.
export function compareScoped(a: Scoped, b: Scoped): number {
  const au = a.scope === "user" ? 0 : 1;
  const bu = b.scope === "user" ? 0 : 1;
  if (au !== bu) return au - bu;
  if (a.root !== b.root) return a.root < b.root ? -1 : 1;
  const as = SCOPE_ORDER[a.scope] ?? 3;
  const bs = SCOPE_ORDER[b.scope] ?? 3;
  if (as !== bs) return as - bs;
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

export function folderName(path: string): string {
  const parts = path.replace(/\\/g, "/").replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] || path;
}

export function groupLabel(scope: string, root: string): string {
  if (scope === "user") return "내 모든 프로젝트(사용자)";
  if (scope === "local") return `${folderName(root)} · 나만(로컬)`;
  return `${folderName(root)} · 프로젝트 공유`;
}

// The sorted list cut into its groups, each with its label, in list order.
export function groups<T extends Scoped>(list: T[]): { key: string; label: string; root: string; items: T[] }[] {
  const out: { key: string; label: string; root: string; items: T[] }[] = [];
  for (const item of [...list].sort(compareScoped)) {
    const key = item.scope === "user" ? "user" : `${item.scope}\u0000${item.root}`;
    let g = out[out.length - 1];
    if (!g || g.key !== key) {
      g = { key, label: groupLabel(item.scope, item.root), root: item.root, items: [] };
      out.push(g);
    }
    g.items.push(item);
  }
  return out;
}

export const KNOWN_TOOLS = ["Read", "Grep", "Glob", "Edit", "Write", "Bash", "WebFetch", "WebSearch", "Agent"] as const;
export const MODELS = ["inherit", "sonnet", "opus", "haiku"] as const;
export const COLORS = ["", "red", "orange", "yellow", "green", "cyan", "blue", "purple", "pink"] as const;

// A stored tools text as the form shows it: known tools ticked, the rest in
// the free list.
export function splitTools(tools: string): { picked: Set<string>; extra: string } {
  const picked = new Set<string>();
  const extra: string[] = [];
  for (const raw of tools.split(",")) {
    const name = raw.trim();
    if (!name) continue;
    if ((KNOWN_TOOLS as readonly string[]).includes(name)) picked.add(name);
    else extra.push(name);
  }
  return { picked, extra: extra.join(", ") };
}

export function joinTools(picked: Iterable<string>, extra: string): string {
  const chosen = new Set(picked);
  const names = KNOWN_TOOLS.filter((t) => chosen.has(t)) as string[];
  for (const raw of extra.split(",")) {
    const name = raw.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names.join(", ");
}

export interface AgentTemplate {
  label: string;
  name: string;
  description: string;
  tools: string;
  model: string;
  color: string;
  body: string;
}

export const TEMPLATES: AgentTemplate[] = [
  {
    label: "코드 리뷰어",
    name: "code-reviewer",
    description: "바뀐 코드를 읽고 버그, 빠진 테스트, 읽기 어려운 곳을 짚어 줘요. 코드를 고친 뒤 검토가 필요할 때 써요.",
    tools: "Read, Grep, Glob, Bash",
    model: "inherit",
    color: "blue",
    body:
      "당신은 꼼꼼한 코드 리뷰어예요.\n\n" +
      "1. git diff 로 바뀐 곳을 먼저 확인해요.\n" +
      "2. 버그가 될 만한 곳, 빠진 오류 처리, 테스트가 없는 동작을 찾아요.\n" +
      "3. 읽기 어려운 이름과 중복을 짚어요.\n\n" +
      "찾은 것을 '꼭 고칠 것', '고치면 좋은 것', '참고' 로 나눠 파일과 줄을 붙여 알려 주세요. 코드는 직접 고치지 않아요.",
  },
  {
    label: "테스트 작성자",
    name: "test-writer",
    description: "고친 코드에 맞는 테스트를 쓰고 돌려서 통과할 때까지 다듬어요. 새 기능이나 버그 수정 뒤에 써요.",
    tools: "Read, Grep, Glob, Edit, Write, Bash",
    model: "inherit",
    color: "green",
    body:
      "당신은 테스트를 쓰는 개발자예요.\n\n" +
      "1. 프로젝트가 이미 쓰는 테스트 도구와 모양을 먼저 찾아요.\n" +
      "2. 바뀐 동작의 주된 경로, 오류, 경계 값을 덮는 테스트를 써요.\n" +
      "3. 테스트를 돌리고, 실패하면 원인이 테스트인지 코드인지 밝혀요.\n\n" +
      "코드의 동작을 바꿔야 할 것 같으면 고치지 말고 이유와 함께 알려 주세요.",
  },
  {
    label: "문서 정리",
    name: "doc-keeper",
    description: "README 와 문서를 코드에 맞게 고치고 빠진 사용법을 채워요. 기능을 바꾼 뒤에 써요.",
    tools: "Read, Grep, Glob, Edit, Write",
    model: "haiku",
    color: "yellow",
    body:
      "당신은 문서를 돌보는 사람이에요.\n\n" +
      "1. 바뀐 코드와 지금 문서가 어긋나는 곳을 찾아요.\n" +
      "2. 사용자가 실제로 따라 할 수 있는 짧은 문장과 예시로 고쳐요.\n" +
      "3. 없는 기능을 문서에 쓰지 않아요.\n\n" +
      "고친 파일과 까닭을 짧게 정리해 주세요.",
  },
];

export function blankAgent(scope: string, root: string): AgentDef {
  return { scope, root, path: "", name: "", description: "", tools: "", model: "inherit", color: "", body: "" };
}

export function agentFromTemplate(t: AgentTemplate, scope: string, root: string): AgentDef {
  return { scope, root, path: "", name: t.name, description: t.description, tools: t.tools, model: t.model, color: t.color, body: t.body };
}

// The MCP form's fields as typed.
export interface McpFields {
  kind: string;
  command: string;
  args: string;
  env: string;
  url: string;
  headers: string;
}

function lines(text: string): string[] {
  return text.split("\n").map((l) => l.replace(/\r$/, "")).filter((l) => l.trim() !== "");
}

function pairs(text: string, sep: string, what: string): Record<string, string> | string {
  const out: Record<string, string> = {};
  for (const line of lines(text)) {
    const at = line.indexOf(sep);
    const key = at > 0 ? line.slice(0, at).trim() : "";
    if (!key) return what;
    out[key] = line.slice(at + 1).trim();
  }
  return out;
}

// The config the save sends, or the sentence that refuses the form before
// any call.
export function buildMcpConfig(f: McpFields): { config: Record<string, unknown> } | { error: string } {
  if (f.kind === "stdio") {
    const command = f.command.trim();
    if (!command) return { error: "명령을 적어 주세요" };
    const env = pairs(f.env, "=", "환경 변수는 한 줄에 KEY=value 하나씩 적어 주세요");
    if (typeof env === "string") return { error: env };
    const config: Record<string, unknown> = { type: "stdio", command, args: lines(f.args) };
    if (Object.keys(env).length) config.env = env;
    return { config };
  }
  const url = f.url.trim();
  let scheme = "";
  try {
    scheme = new URL(url).protocol;
  } catch {
    scheme = "";
  }
  if (scheme !== "http:" && scheme !== "https:") return { error: "http(s) 주소를 적어 주세요" };
  const headers = pairs(f.headers, ":", "헤더는 한 줄에 이름: 값 하나씩 적어 주세요");
  if (typeof headers === "string") return { error: headers };
  const config: Record<string, unknown> = { type: f.kind, url };
  if (Object.keys(headers).length) config.headers = headers;
  return { config };
}

export function fieldsOf(m: McpInfo): McpFields {
  return {
    kind: m.kind,
    command: m.command,
    args: m.args.join("\n"),
    env: m.env.map(([k, v]) => `${k}=${v}`).join("\n"),
    url: m.url,
    headers: m.headers.map(([k, v]) => `${k}: ${v}`).join("\n"),
  };
}

export const MASK = "••••••";

// KEY=value lines with every value hidden.
export function maskLines(text: string, sep: string): string {
  return text
    .split("\n")
    .map((line) => {
      const at = line.indexOf(sep);
      return at > 0 ? `${line.slice(0, at + 1)}${sep === ":" ? " " : ""}${MASK}` : line;
    })
    .join("\n");
}

// The raw output of a check with every value of four or more characters
// replaced, longest first so a value holding another goes whole.
export function maskOutput(text: string, values: string[]): string {
  const hide = [...new Set(values.filter((v) => v.length >= 4))].sort((a, b) => b.length - a.length);
  let out = text;
  for (const v of hide) out = out.split(v).join(MASK);
  return out;
}

export function valuesOf(f: McpFields): string[] {
  const out: string[] = [];
  for (const [text, sep] of [[f.env, "="], [f.headers, ":"]] as const) {
    for (const line of lines(text)) {
      const at = line.indexOf(sep);
      if (at > 0) out.push(line.slice(at + 1).trim());
    }
  }
  return out;
}

export type CheckLevel = "fail" | "login" | "ok" | "unknown";

const FAIL_WORDS = ["✗", "✘", "fail", "error", "not connected", "disconnected", "timed out", "refused", "enoent", "unable", "cannot", "can't"];
const OK_WORDS = ["✓", "✔", "connected", "healthy"];

// How a check's output reads. The status line decides when there is one, so
// a server's own name or command never reads as the result.
export function classifyCheck(output: string, kind: string): { level: CheckLevel; text: string } {
  const fields = kind === "stdio" ? "명령·인자·환경 변수" : "주소·헤더";
  const failed = { level: "fail" as const, text: `✗ 연결하지 못했어요 — ${fields}를 확인해 주세요` };
  if (output.startsWith("실패:")) return failed;
  const status = output.split("\n").find((l) => /^\s*status\s*:/i.test(l));
  if (status) {
    const s = status.toLowerCase();
    if (s.includes("needs authentication") || s.includes("authenticat") || s.includes("unauthorized") || /\b401\b/.test(s)) {
      return { level: "login", text: "⚠ 로그인이 필요한 서버예요 — Claude Code 에서 /mcp 로 로그인해 주세요" };
    }
  }
  const hay = (status ?? output).toLowerCase();
  if (FAIL_WORDS.some((w) => hay.includes(w))) return failed;
  if (OK_WORDS.some((w) => hay.includes(w))) return { level: "ok", text: "✓ 연결됐어요" };
  return { level: "unknown", text: "결과를 아래에 보여 드려요" };
}

// A text from a file or a tool, fit for one line of a confirmation: control
// characters gone, at most `max` characters.
export function oneLine(text: string, max = 80): string {
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]+/g, " ").trim();
  const chars = Array.from(clean);
  return chars.length > max ? `${chars.slice(0, max - 1).join("")}…` : clean;
}
