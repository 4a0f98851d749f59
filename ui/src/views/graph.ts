// The flow graph of one session as get_graph gives it: one row per node,
// drawn on its rail with a line up to its parent (a curve where a rewound
// conversation forks onto another rail), and each turn's tool counts and
// failures on the row that opened it.
import { el } from "../dom";
import "./history_views.css";
import type { Graph as GraphView, GraphTurn } from "../types";

const ROW = 26;
const RAIL = 16;
const SVG = "http://www.w3.org/2000/svg";

const KIND: Record<string, string> = {
  prompt: "요청",
  command: "명령",
  stop: "중단",
  text: "답",
  tool: "도구",
  error: "오류",
  compact: "압축",
};

const CAT: Record<string, string> = {
  read: "읽기",
  edit: "고침",
  run: "실행",
  web: "웹",
  plan: "계획",
  ask: "질문",
  agent: "에이전트",
  mcp: "MCP",
  other: "기타",
};

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

const railX = (rail: number) => 8 + rail * RAIL;
const rowY = (row: number) => row * ROW + ROW / 2;

function clock(ts: number): string {
  if (!ts) return "";
  const d = new Date(ts);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

// A node's text as plain words: the agent writes Markdown, and a row of the
// graph shows one line of text, so the marks (headings, emphasis, code,
// links, list and quote markers, fences) go and the line breaks fold.
export function plainText(md: string): string {
  return md
    .replace(/^\s*(```|~~~).*$/gm, "")
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]+)\]\([^)]*\)/g, "$1")
    .replace(/^\s{0,3}#{1,6}\s+/gm, "")
    .replace(/^\s*>\s?/gm, "")
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?/gm, "")
    .replace(/`+([^`]*)`+/g, "$1")
    .replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, "$2")
    .replace(/~~(?=\S)([\s\S]*?\S)~~/g, "$1")
    .replace(/(^|[^\w*])\*(?=\S)([^*\n]*?\S)\*(?![\w*])/g, "$1$2")
    .replace(/(^|[^\w])_(?=\S)([^_\n]*?\S)_(?!\w)/g, "$1$2")
    .replace(/\s+/g, " ")
    .trim();
}

export function turnSummary(t: GraphTurn): string {
  const parts = Object.entries(t.tools).map(([cat, n]) => `${CAT[cat] ?? cat} ${n}`);
  if (t.errors > 0) parts.push(`실패 ${t.errors}`);
  return parts.join(" · ");
}

export function renderGraph(g: GraphView): HTMLElement {
  const nodes = Array.isArray(g?.nodes) ? g.nodes : [];
  const turns = new Map((Array.isArray(g?.turns) ? g.turns : []).map((t) => [t.row, t]));
  const box = el("div", { class: "graph-view", "data-rails": g?.rails ?? 1, "data-forks": g?.forks ?? 0 });
  box.appendChild(
    el("p", { class: "graph-sum" }, `노드 ${nodes.length} · 턴 ${turns.size} · 갈래 ${g?.forks ?? 0}`, g?.truncated ? el("span", { class: "muted" }, " · 앞부분은 줄였어요") : null),
  );
  if (nodes.length === 0) {
    box.appendChild(el("p", { class: "muted" }, "그래프에 그릴 내용이 아직 없어요"));
    return box;
  }
  const width = railX(Math.max(1, g.rails) - 1) + 10;
  const height = nodes.length * ROW;
  const pic = svg("svg", { class: "graph-rails", width, height, viewBox: `0 0 ${width} ${height}` });
  for (const n of nodes) {
    if (n.parent === null || n.parent === undefined) continue;
    const p = nodes[n.parent];
    if (!p) continue;
    const x0 = railX(p.rail);
    const y0 = rowY(p.row);
    const x1 = railX(n.rail);
    const y1 = rowY(n.row);
    const d = x0 === x1 ? `M${x0} ${y0}V${y1}` : `M${x0} ${y0}C${x0} ${y0 + ROW * 0.8} ${x1} ${y0 + ROW * 0.2} ${x1} ${y0 + ROW}V${y1}`;
    pic.appendChild(svg("path", { d, class: n.forkFrom !== null ? "edge fork" : "edge" }));
  }
  for (const n of nodes) {
    const fail = n.ok === false || n.kind === "error";
    pic.appendChild(svg("circle", { cx: railX(n.rail), cy: rowY(n.row), r: n.kind === "prompt" || n.kind === "command" ? 5 : 3.5, class: `dot ${n.kind}${fail ? " fail" : ""}` }));
  }
  const rows = el("ol", { class: "graph-rows" });
  rows.style.marginLeft = `${width + 6}px`;
  for (const n of nodes) {
    const fail = n.ok === false || n.kind === "error";
    const li = el("li", {
      class: `node ${n.kind}${fail ? " fail" : ""}`,
      "data-row": n.row,
      "data-rail": n.rail,
      "data-kind": n.kind,
      "data-fork": n.forkFrom ?? null,
      title: n.result ?? null,
    });
    li.style.height = `${ROW}px`;
    li.append(el("span", { class: "kind" }, n.kind === "tool" ? n.tool ?? "도구" : KIND[n.kind] ?? n.kind), el("span", { class: "text" }, plainText(n.text)));
    if (n.ok === false) li.appendChild(el("span", { class: "bad" }, "실패"));
    const t = turns.get(n.row);
    if (t) {
      const sum = turnSummary(t);
      li.appendChild(el("span", { class: "when" }, clock(t.ts)));
      if (sum) li.appendChild(el("span", { class: "turn-tools" }, sum));
    }
    rows.appendChild(li);
  }
  const graph = el("div", { class: "graph" }, rows);
  graph.prepend(pic);
  graph.style.height = `${height}px`;
  box.appendChild(graph);
  return box;
}
