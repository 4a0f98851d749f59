// A phone as the pairing link's page would be, written from what the PC
// expects of it: it decodes the link's fragment, derives the room and its
// token from the code, reads the PC's sealed snapshot from the room and puts
// its own sealed blob with decisions. Plain script (no imports): it runs in
// Node and, injected, in Chromium, on WebCrypto and fetch alone.
(() => {
  const enc = new TextEncoder();
  const dec = new TextDecoder();
  const TOKEN_LABEL = "velmora-room-token";

  const fromB64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const fromB64url = (s) => fromB64(s.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((s.length + 3) % 4));
  const toB64 = (bytes) => btoa(String.fromCharCode(...bytes));
  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const randomHex = (n) => hex(crypto.getRandomValues(new Uint8Array(n)));

  function parseLink(link) {
    const fragment = link.slice(link.indexOf("#") + 1);
    const j = JSON.parse(dec.decode(fromB64url(fragment)));
    if (j.v !== 1 || typeof j.r !== "string" || typeof j.c !== "string") throw new Error("not a pairing link");
    return { relay: j.r, code: j.c };
  }

  async function roomOf(code) {
    if (!code.startsWith("VP1.")) throw new Error("not a phone code");
    const bytes = fromB64url(code.slice(4));
    if (bytes.length !== 48) throw new Error("code length");
    const keyBytes = bytes.slice(16);
    const label = enc.encode(TOKEN_LABEL);
    const joined = new Uint8Array(label.length + keyBytes.length);
    joined.set(label);
    joined.set(keyBytes, label.length);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", joined));
    const key = await crypto.subtle.importKey("raw", keyBytes, "AES-GCM", false, ["encrypt", "decrypt"]);
    return { room: hex(bytes.slice(0, 16)), token: hex(digest.slice(0, 16)), key };
  }

  async function members(relay, room) {
    const r = await fetch(`${relay}/v1/rooms/${room.room}`, { headers: { "x-room-token": room.token } });
    if (r.status === 404) return [];
    if (!r.ok) throw new Error(`room read ${r.status}`);
    return (await r.json()).members;
  }

  async function open(room, m) {
    try {
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: fromB64(m.iv) }, room.key, fromB64(m.blob));
      return JSON.parse(dec.decode(plain));
    } catch {
      return null;
    }
  }

  async function put(relay, room, member, value) {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = new Uint8Array(
      await crypto.subtle.encrypt({ name: "AES-GCM", iv }, room.key, enc.encode(JSON.stringify(value))),
    );
    const r = await fetch(`${relay}/v1/rooms/${room.room}/members/${member}`, {
      method: "PUT",
      headers: { "x-room-token": room.token, "content-type": "application/json" },
      body: JSON.stringify({ iv: toB64(iv), blob: toB64(sealed) }),
    });
    if (!r.ok) throw new Error(`put ${r.status}`);
  }

  // The PC's snapshot: the entry whose blob opens and says "pc".
  async function pcSnapshot(relay, room, self) {
    for (const m of await members(relay, room)) {
      if (m.member === self) continue;
      const v = await open(room, m);
      if (v && v.kind === "pc") return v;
    }
    return null;
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // mode "hello": one blob without decisions. mode "decide": waits for a
  // permission ask, answers it with `decision`, waits for the PC's ack.
  async function run({ link, member, name, mode, decision, timeoutMs = 90000 }) {
    const { relay, code } = parseLink(link);
    const room = await roomOf(code);
    const blob = (decisions) => ({ v: 1, kind: "phone", name, at: Date.now(), push: null, decisions });
    if (mode === "hello") {
      await put(relay, room, member, blob([]));
      return { relay, room: room.room };
    }
    const deadline = Date.now() + timeoutMs;
    let ask = null;
    while (!ask) {
      if (Date.now() > deadline) throw new Error("no ask reached the phone");
      const snap = await pcSnapshot(relay, room, member);
      ask = snap?.asks?.find((a) => a.kind === "perm") ?? null;
      if (!ask) await sleep(200);
    }
    const n = randomHex(8);
    await put(relay, room, member, blob([{ rid: ask.rid, d: decision, n, at: Date.now() }]));
    for (;;) {
      if (Date.now() > deadline) throw new Error("no acknowledgement");
      const snap = await pcSnapshot(relay, room, member);
      const ack = snap?.acks?.find((a) => a.n === n);
      if (ack) return { ask, ack, stillAsked: snap.asks.some((a) => a.rid === ask.rid) };
      await sleep(200);
    }
  }

  globalThis.PhoneClient = { parseLink, roomOf, run };
})();
