// The first stop of the keyboard on the page: a link past the topbar and the
// session list straight to the oldest waiting request's first answer (or the
// panel when nothing waits). It shows only while it has the focus, and says
// how much waits.
import { el } from "../dom";
import { particle, t } from "../terms";
import { watchState } from "../store";
import { heldRequests, openQuestions } from "../waiting";

export function skipLabel(waiting: number): string {
  const word = t("request");
  return waiting > 0 ? `기다리는 ${word} ${waiting}건으로 건너뛰기` : `기다리는 ${word}${particle(word, "으로", "로")} 건너뛰기`;
}

export function initSkipLink(): void {
  const link = el("button", { type: "button", class: "skip-link" }, skipLabel(0));
  document.body.prepend(link);
  link.addEventListener("click", () => {
    const panel = document.getElementById("approvals");
    const first = panel?.querySelector<HTMLElement>(".request .answers button:not(:disabled)");
    (first ?? panel)?.focus();
  });
  watchState((list) => {
    const text = skipLabel(heldRequests(list).length + openQuestions(list).length);
    if (link.textContent !== text) link.textContent = text;
  });
}
