// The one message line. It stays max(3.2 s, 60 ms a character), 90 ms a
// character for an error, at most 10 s; a click hides it, and it moves into the
// topmost open dialog so a modal never covers it.
import { byId } from "./dom";

let timer: ReturnType<typeof setTimeout> | undefined;

export function toastDuration(text: string, error: boolean): number {
  return Math.min(10_000, Math.max(3_200, text.length * (error ? 90 : 60)));
}

export function showToast(text: string, error = false): void {
  const node = byId("toast");
  const dialogs = Array.from(document.querySelectorAll<HTMLDialogElement>("dialog[open]"));
  const host = dialogs[dialogs.length - 1] ?? document.body;
  if (node.parentElement !== host) host.appendChild(node);
  node.textContent = text;
  node.classList.toggle("error", error);
  node.hidden = false;
  if (timer) clearTimeout(timer);
  timer = setTimeout(hideToast, toastDuration(text, error));
}

export function hideToast(): void {
  const node = document.getElementById("toast");
  if (node) node.hidden = true;
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return "알 수 없는 오류가 났어요";
}

export function initToast(): void {
  byId("toast").addEventListener("click", hideToast);
}
