// Diagram code blocks: the diagram renderer loads on the first block only,
// runs with its strict security level, and its SVG is sanitised again before
// it reaches the page. Results, failures included, are kept by source text
// (80 at most, the oldest dropped first).
import DOMPurify from "dompurify";

type Drawn = { ok: true; svg: string } | { ok: false; error: string };

const cache = new Map<string, Drawn>();
const LIMIT = 80;
let loader: Promise<typeof import("mermaid").default> | null = null;
let counter = 0;

function remember(src: string, d: Drawn): void {
  cache.set(src, d);
  while (cache.size > LIMIT) cache.delete(cache.keys().next().value as string);
}

function load() {
  loader ??= import("mermaid").then((m) => {
    m.default.initialize({
      startOnLoad: false,
      securityLevel: "strict",
      theme: "neutral",
      fontFamily: "Malgun Gothic, Apple SD Gothic Neo, sans-serif",
      htmlLabels: false,
      flowchart: { htmlLabels: false },
    });
    return m.default;
  });
  return loader;
}

export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ["foreignObject"] });
}

async function draw(src: string): Promise<Drawn> {
  const hit = cache.get(src);
  if (hit) return hit;
  let d: Drawn;
  try {
    const mermaid = await load();
    const { svg } = await mermaid.render(`cv-mermaid-${++counter}`, src);
    d = { ok: true, svg: sanitizeSvg(svg) };
  } catch (err) {
    d = { ok: false, error: err instanceof Error ? err.message : String(err) };
  } finally {
    // A failed render can leave its scratch element behind.
    document.getElementById(`dcv-mermaid-${counter}`)?.remove();
  }
  remember(src, d);
  return d;
}

export function diagramCacheSize(): number {
  return cache.size;
}

export async function renderDiagrams(box: HTMLElement): Promise<void> {
  const blocks = Array.from(box.querySelectorAll<HTMLElement>("pre > code.language-mermaid"));
  await Promise.all(
    blocks.map(async (code) => {
      const pre = code.parentElement!;
      const src = code.textContent ?? "";
      const d = await draw(src);
      if (!pre.isConnected && !box.contains(pre)) return;
      if (!d.ok) {
        pre.classList.add("cv-mermaid-bad");
        pre.title = d.error;
        return;
      }
      const fig = document.createElement("div");
      fig.className = "cv-mermaid";
      fig.innerHTML = d.svg;
      pre.replaceWith(fig);
    }),
  );
}
