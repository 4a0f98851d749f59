// Commands inside the app: POST /api/invoke/<name> with the page's own origin
// and session cookie; the answer is {"ok":true,"result":…} or {"ok":false,"error":…}.
import { normalizeArgs, type Args, type CommandName } from "../contract";
import { isNotFound } from "../bridge";

export function createInvoker() {
  const unknown = new Set<string>();
  async function invoke<T = unknown>(name: CommandName, args?: Args): Promise<T> {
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
      throw "벨모라와 연결이 끊겼어요";
    }
    if (res.status === 403) throw "벨모라가 이 화면을 받지 않았어요. 앱에서 다시 열어 주세요";
    if (!res.ok) throw `벨모라가 응답하지 못했어요(${res.status})`;
    const answer = (await res.json()) as { ok: boolean; result?: T; error?: string };
    if (answer.ok) return answer.result as T;
    if (isNotFound(name, answer.error)) unknown.add(name);
    throw answer.error ?? "명령을 처리하지 못했어요";
  }
  return { invoke, missing: (name: CommandName) => unknown.has(name) };
}
