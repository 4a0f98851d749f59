// Pasted and dropped images are shrunk before they are sent: for an agent up
// to 1568 px on the longer side and 3.5 MB, for another PC of the room up to
// 1280 px and 150,000 Base64 characters.
export const AGENT_EDGE = 1568;
export const AGENT_BYTES = 3_500_000;
export const REMOTE_EDGE = 1280;
export const REMOTE_B64 = 150_000;
export const FILE_LIMIT = 52_428_800;
export const REMOTE_IMAGE_LIMIT = 2;

const keepTypes = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

export function fitSize(w: number, h: number, edge: number): { w: number; h: number } {
  const long = Math.max(w, h);
  if (long <= edge) return { w, h };
  const f = edge / long;
  return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
}

export type Plan = { keep: true } | { keep: false; w: number; h: number; steps: { type: string; quality: number }[] };

// How an image goes to an agent: unchanged when its type, size and bytes
// allow, else scaled and encoded (PNG stays PNG, others JPEG 0.9, then JPEG
// 0.82 when still too large).
export function agentPlan(type: string, w: number, h: number, bytes: number): Plan {
  if (keepTypes.has(type) && Math.max(w, h) <= AGENT_EDGE && bytes <= AGENT_BYTES) return { keep: true };
  const size = fitSize(w, h, AGENT_EDGE);
  const first = type === "image/png" ? { type: "image/png", quality: 0.9 } : { type: "image/jpeg", quality: 0.9 };
  return { keep: false, ...size, steps: [first, { type: "image/jpeg", quality: 0.82 }] };
}

export interface Encoded {
  data: string; // Base64, no data: prefix
  mediaType: string;
  w: number;
  h: number;
}

type Source = CanvasImageSource & { width: number; height: number };

function encode(img: Source, w: number, h: number, type: string, quality: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("이미지를 줄이지 못했어요");
  ctx.drawImage(img, 0, 0, w, h);
  const url = canvas.toDataURL(type, quality);
  return url.slice(url.indexOf(",") + 1);
}

const b64Bytes = (b64: string) => Math.floor((b64.length * 3) / 4);

async function readB64(file: Blob): Promise<string> {
  const buf = new Uint8Array(await file.arrayBuffer());
  let bin = "";
  for (let i = 0; i < buf.length; i += 0x8000) bin += String.fromCharCode(...buf.subarray(i, i + 0x8000));
  return btoa(bin);
}

async function decode(file: Blob): Promise<Source> {
  if (typeof createImageBitmap === "function") return createImageBitmap(file);
  throw new Error("이미지를 읽지 못했어요");
}

export async function imageForAgent(file: Blob): Promise<Encoded> {
  const img = await decode(file);
  const plan = agentPlan(file.type, img.width, img.height, file.size);
  if (plan.keep) return { data: await readB64(file), mediaType: file.type, w: img.width, h: img.height };
  let data = "";
  let mediaType = "";
  for (const s of plan.steps) {
    data = encode(img, plan.w, plan.h, s.type, s.quality);
    mediaType = s.type;
    if (b64Bytes(data) <= AGENT_BYTES) break;
  }
  return { data, mediaType, w: plan.w, h: plan.h };
}

// For another PC: JPEG at 0.8, 0.65, 0.5 until the Base64 text fits, then the
// size shrunk by 0.7, up to six times.
export async function imageForRemote(file: Blob): Promise<Encoded> {
  const img = await decode(file);
  let { w, h } = fitSize(img.width, img.height, REMOTE_EDGE);
  let data = "";
  for (let shrink = 0; shrink <= 6; shrink++) {
    for (const q of [0.8, 0.65, 0.5]) {
      data = encode(img, w, h, "image/jpeg", q);
      if (data.length <= REMOTE_B64) return { data, mediaType: "image/jpeg", w, h };
    }
    w = Math.max(1, Math.round(w * 0.7));
    h = Math.max(1, Math.round(h * 0.7));
  }
  throw new Error("이미지가 너무 커서 보내지 못했어요");
}

export function attachmentText(text: string, paths: string[]): string {
  if (paths.length === 0) return text;
  return `${text}${text ? "\n\n" : ""}첨부 파일(읽어 주세요):\n${paths.map((p) => `- ${p}`).join("\n")}`;
}
