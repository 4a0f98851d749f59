// Building the page out of elements and text nodes only. Whatever comes from
// outside (names, folders, summaries, error texts) goes in as text here; the
// sanitised renderers under render/ are the only places that set markup.
type Child = Node | string | number | null | undefined | false;

export interface Attrs {
  [name: string]: string | number | boolean | null | undefined;
}

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Attrs = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === null || value === undefined || value === false) continue;
    // Handlers are attached with addEventListener, never as attribute text.
    if (name.startsWith("on")) throw new Error(`attribute ${name} refused`);
    node.setAttribute(name, value === true ? "" : String(value));
  }
  append(node, ...children);
  return node;
}

export function append(parent: Node, ...children: Child[]): void {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    parent.appendChild(typeof c === "string" || typeof c === "number" ? document.createTextNode(String(c)) : c);
  }
}

export function clear(node: Node): void {
  while (node.firstChild) node.removeChild(node.firstChild);
}

// Puts `nodes` into `box` in that order, moving only what is out of place (a
// row that went up is one move), and removes whatever else is there: a list
// that changed in one row is laid out again around that row only.
export function keepOrder(box: HTMLElement, nodes: Node[]): void {
  const wanted = new Set(nodes);
  for (let n = box.firstChild; n; ) {
    const next = n.nextSibling;
    if (!wanted.has(n)) box.removeChild(n);
    n = next;
  }
  let at = box.firstChild;
  for (const n of nodes) {
    if (at === n) {
      at = at.nextSibling;
      continue;
    }
    box.insertBefore(n, at);
  }
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const node = document.getElementById(id);
  if (!node) throw new Error(`화면 요소 #${id} 가 없어요`);
  return node as T;
}

export function on<K extends keyof HTMLElementEventMap>(node: HTMLElement, type: K, fn: (ev: HTMLElementEventMap[K]) => void): void {
  node.addEventListener(type, fn);
}
