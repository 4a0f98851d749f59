// Commands inside the app: POST /api/invoke/<name> with the page's own origin
// and session cookie; the answer is {"ok":true,"result":…} or
// {"ok":false,"error":…,"kind":…}, the failure thrown as a CommandError.
import { errorKinds, normalizeArgs, type Args, type CommandName } from "../contract";
import { CommandError, type Answer, type ErrorKind } from "../bridge";

const kinds = new Set<string>(errorKinds);

// A failure without a kind the page knows counts as the back end being unable.
export function answerError(answer: Answer): CommandError {
  const text = typeof answer.error === "string" ? answer.error : "명령을 처리하지 못했어요";
  const kind = typeof answer.kind === "string" && kinds.has(answer.kind) ? (answer.kind as ErrorKind) : "unavailable";
  return new CommandError(text, kind);
}

export function createInvoker() {
  const unknown = new Set<string>();
  async function invoke(name: CommandName, args?: Args): Promise<unknown> {
    const body = JSON.stringify(normalizeArgs(name, args));
    let res: Response;
    try {
      res = await fetch(`/api/invoke/${name}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body,
        credentials: "same-origin",
      });
    } catch {
      throw new CommandError("벨모라와 연결이 끊겼어요", "unavailable");
    }
    if (res.status === 403) throw new CommandError("벨모라가 이 화면을 받지 않았어요. 앱에서 다시 열어 주세요", "unavailable");
    if (!res.ok) throw new CommandError(`벨모라가 응답하지 못했어요(${res.status})`, "unavailable");
    const answer = (await res.json()) as Answer;
    if (answer.ok) return answer.result;
    const err = answerError(answer);
    if (err.kind === "notFound") unknown.add(name);
    throw err;
  }
  return { invoke, missing: (name: CommandName) => unknown.has(name) };
}
