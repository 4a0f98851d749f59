// Who has the keyboard: the approvals' keys act only when no dialog, poster,
// terminal panel or tutorial is open and no text field has the focus.
export function dialogOpen(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

export function posterOpen(): boolean {
  return document.body.classList.contains("poster-open");
}

export function terminalPanelOpen(): boolean {
  const panel = document.getElementById("term");
  return document.body.classList.contains("term-open") || (panel !== null && !panel.hidden && panel.offsetParent !== null);
}

export function tutorialOpen(): boolean {
  return document.body.classList.contains("tutorial-on");
}

export function textFieldFocused(): boolean {
  const a = document.activeElement as HTMLElement | null;
  if (!a) return false;
  return a.tagName === "INPUT" || a.tagName === "TEXTAREA" || a.tagName === "SELECT" || a.isContentEditable;
}

export function modifierHeld(ev: KeyboardEvent): boolean {
  return ev.ctrlKey || ev.metaKey || ev.altKey || ev.shiftKey;
}

// The last moment the user typed anywhere on the page.
let lastTyped = 0;
export function noteTyping(): void {
  lastTyped = Date.now();
}
export function typedWithin(ms: number): boolean {
  return Date.now() - lastTyped < ms;
}
