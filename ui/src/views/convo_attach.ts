// The attachments of the next message: pasted or dropped images, shrunk for
// the agent or for another PC of the room, and files, stored by the back end
// so that their paths can go with the message; shown as chips until sent.
import { C } from "../contract";
import type { Bridge } from "../bridge";
import { clear, el } from "../dom";
import { errorText, showToast } from "../toast";
import { FILE_LIMIT, REMOTE_IMAGE_LIMIT, imageForAgent, imageForRemote } from "../images";
import { inputRoute, type ConvoState } from "./convo_state";

async function fileB64(file: Blob): Promise<string> {
  const buf = new Uint8Array(await file.arrayBuffer());
  let bin = "";
  for (let i = 0; i < buf.length; i += 0x8000) bin += String.fromCharCode(...buf.subarray(i, i + 0x8000));
  return btoa(bin);
}

export interface AttachmentChips {
  paint(): void;
  add(files: File[]): Promise<void>;
  // The files chosen in the back end's file chooser, attached by their
  // paths; false when there is no chooser to show (a page in a browser).
  pick(): Promise<boolean>;
}

export function createAttachments(bridge: Bridge, chips: HTMLElement, state: ConvoState): AttachmentChips {
  function paint(): void {
    clear(chips);
    state.attachments.forEach((a, i) => {
      const x = el("button", { type: "button", class: "drop", title: "빼기" }, "✕");
      x.addEventListener("click", () => {
        state.attachments.splice(i, 1);
        paint();
      });
      const label = a.image ? `${a.name} · ${a.image.w}×${a.image.h}` : a.name;
      chips.appendChild(el("span", { class: `chip ${a.kind}`, "data-w": a.image?.w ?? null, "data-h": a.image?.h ?? null, "data-type": a.image?.mediaType ?? null }, label, x));
    });
  }

  async function add(files: File[]): Promise<void> {
    const s = state.current;
    if (!s) return;
    const visit = state.visits;
    const route = inputRoute(s);
    for (const f of files) {
      try {
        if (f.type.startsWith("image/")) {
          if (route === "remote" && state.attachments.filter((a) => a.kind === "image").length >= REMOTE_IMAGE_LIMIT) {
            showToast("다른 PC 로는 이미지를 2장까지 보낼 수 있어요", true);
            continue;
          }
          const image = route === "remote" ? await imageForRemote(f) : await imageForAgent(f);
          // Scaling takes a while: what was pasted into a conversation left meanwhile is dropped.
          if (state.visits !== visit) return;
          state.attachments.push({ kind: "image", name: f.name || "붙여 넣은 이미지", image });
        } else {
          if (route === "remote") {
            showToast("다른 PC 로는 파일을 보낼 수 없어요", true);
            continue;
          }
          if (f.size > FILE_LIMIT) {
            showToast(`${f.name} 은(는) 50MB 보다 커서 붙이지 못했어요`, true);
            continue;
          }
          // A chat's files go into its own attachment folder, which its agent may read.
          const path = await bridge.invoke(C.attach_save, { name: f.name, data: await fileB64(f), session: route === "chat" ? s.id : null });
          if (state.visits !== visit) return;
          state.attachments.push({ kind: "file", name: f.name, path });
        }
      } catch (err) {
        showToast(errorText(err), true);
      }
    }
    paint();
  }

  async function pick(): Promise<boolean> {
    const s = state.current;
    if (!s) return true;
    if (inputRoute(s) === "remote") {
      showToast("다른 PC 로는 파일을 보낼 수 없어요", true);
      return true;
    }
    const visit = state.visits;
    let paths: string[] | null;
    try {
      paths = await bridge.invoke(C.pick_files);
    } catch (err) {
      showToast(errorText(err), true);
      return true;
    }
    if (paths === null) return false;
    if (state.visits !== visit) return true;
    for (const path of paths) state.attachments.push({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1) || path, path });
    paint();
    return true;
  }

  return { paint, add, pick };
}
