// Rendering one message: markdown through marked, sanitised by DOMPurify,
// with math from KaTeX (no trust, never throwing) put in after sanitising,
// and mermaid code blocks drawn as diagrams once the renderer is loaded.
// This module and mermaid.ts are the only places that turn text into markup.
import { Marked } from "marked";
import DOMPurify from "dompurify";
import katex from "katex";
import "katex/dist/katex.min.css";
import { extractMath } from "./math";
import { renderDiagrams } from "./mermaid";

const marked = new Marked({ gfm: true, breaks: false, async: false });

const forbiddenTags = ["img", "style", "iframe", "form", "input", "button", "video", "audio", "object", "embed", "link", "meta", "svg"];
const forbiddenAttrs = ["style", "srcset"];

export function mathHtml(tex: string, display: boolean): string {
  return katex.renderToString(tex, { displayMode: display, throwOnError: false, trust: false, strict: false, output: "html" });
}

// The message as a fragment of sanitised nodes.
export function renderMarkdown(source: string): DocumentFragment {
  const { text, math, token } = extractMath(source);
  const html = marked.parse(text) as string;
  const frag = DOMPurify.sanitize(html, {
    FORBID_TAGS: forbiddenTags,
    FORBID_ATTR: forbiddenAttrs,
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
  const marks = new RegExp(`MATH${token}X(\\d+)X`, "g");
  // A placeholder that ended up inside an attribute is dropped, never expanded.
  frag.querySelectorAll("*").forEach((node) => {
    for (const a of Array.from(node.attributes)) {
      if (a.value.includes(`MATH${token}`)) node.setAttribute(a.name, a.value.replace(marks, ""));
    }
  });
  if (math.length) {
    const walker = document.createTreeWalker(frag, NodeFilter.SHOW_TEXT);
    const hits: Text[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n as Text).data.includes(`MATH${token}`)) hits.push(n as Text);
    for (const node of hits) {
      const parent = node.parentNode;
      if (!parent) continue;
      // Inside code the placeholder cannot be: code was set aside first.
      const parts = node.data.split(marks);
      const out = document.createDocumentFragment();
      parts.forEach((part, i) => {
        if (i % 2 === 0) {
          if (part) out.appendChild(document.createTextNode(part));
          return;
        }
        const m = math[Number(part)];
        if (!m) return;
        const holder = document.createElement(m.display ? "div" : "span");
        holder.className = m.display ? "math-display" : "math-inline";
        holder.innerHTML = mathHtml(m.tex, m.display);
        out.appendChild(holder);
      });
      parent.replaceChild(out, node);
    }
  }
  return frag;
}

// Renders into `box` and starts the diagrams; links never navigate the page,
// they go to `openLink`.
export function renderMessageInto(box: HTMLElement, source: string, openLink: (url: string) => void): Promise<void> {
  box.replaceChildren(renderMarkdown(source));
  box.querySelectorAll("a").forEach((a) => {
    a.removeAttribute("target");
    a.setAttribute("rel", "noopener noreferrer");
  });
  if (!box.dataset.links) {
    box.dataset.links = "1";
    box.addEventListener("click", (ev) => {
      const a = (ev.target as HTMLElement | null)?.closest?.("a");
      if (!a) return;
      ev.preventDefault();
      const href = a.getAttribute("href");
      if (href && /^(https?:|mailto:)/i.test(href)) openLink(href);
    });
  }
  return renderDiagrams(box);
}
