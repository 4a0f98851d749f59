// Sessions for the real app, made the way agents make them: hook events into
// its hook server.
import { hookEvent } from "./app.mjs";

export async function addSessions(app, n) {
  for (let i = 0; i < n; i++) {
    const sid = `s-${i}`;
    const cwd = `/home/dev/project-${i}`;
    await hookEvent(app, { hook_event_name: "SessionStart", session_id: sid, cwd });
    await hookEvent(app, { hook_event_name: "UserPromptSubmit", session_id: sid, cwd, prompt: `작업 ${i}` });
    if (i % 2 === 0) await hookEvent(app, { hook_event_name: "PreToolUse", session_id: sid, cwd, tool_name: "Edit", tool_input: { file_path: `${cwd}/a.ts` } });
  }
}
