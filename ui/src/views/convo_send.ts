// One message out, the way the session runs: a chat turn with its images and
// files, a message to another PC of the room, or the text (with the files'
// paths) typed into an in-app terminal or the session's console window.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { attachmentText } from "../images";
import type { SessionAsk } from "../page_events";
import { inputRoute, type Attachment } from "./convo_state";

// The call that sends it, or null when there is nothing to send or no way to.
export function sendMessage(bridge: Bridge, s: SessionAsk, text: string, attachments: Attachment[]): Promise<unknown> | null {
  const images = attachments.flatMap((a) => (a.image ? [{ data: a.image.data, mediaType: a.image.mediaType }] : []));
  const paths = attachments.flatMap((a) => (a.path ? [a.path] : []));
  if (!text && images.length === 0 && paths.length === 0) return null;
  const route = inputRoute(s);
  if (route === "chat") return bridge.invoke(C.chat_send, { sessionId: s.id, text, images, files: paths });
  if (route === "remote" && s.remote) return bridge.invoke(C.team_send, { member: s.remote, session: s.id, text, images });
  if (route === "terminal") return bridge.invoke(C.session_send, { sessionId: s.id, text: attachmentText(text, paths) });
  if (route === "console") return bridge.invoke(C.session_type, { sessionId: s.id, text: attachmentText(text, paths), key: null });
  return null;
}
