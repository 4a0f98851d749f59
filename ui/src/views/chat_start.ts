// Starting a chat of the app (new, resumed or forked) and opening its
// conversation window once the chat is there: from the new-session form, a
// past conversation or a session that runs elsewhere.
import { C, type ArgsOf } from "../contract";
import type { Bridge } from "../bridge";
import { errorText, showToast } from "../toast";
import { sendPage } from "../page_events";
import type { Chat } from "../types";
import { folderName } from "./roster_text";

// The window opens for the chat's session; a refused start is shown as the
// back end's sentence and answers null.
export async function startChat(bridge: Bridge, args: ArgsOf<typeof C.chat_open>, name?: string): Promise<Chat | null> {
  try {
    const chat = await bridge.invoke(C.chat_open, args);
    sendPage("convo", {
      id: chat.sid,
      agent: chat.agent,
      name: name || folderName(chat.cwd),
      cwd: chat.cwd,
      account: chat.account,
      chat: chat.id,
    });
    return chat;
  } catch (err) {
    showToast(errorText(err), true);
    return null;
  }
}
