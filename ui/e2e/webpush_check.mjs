// Checks what the app's web push sender made with the reference packages:
// http_ece decrypts the body (RFC 8291) with the subscriber's key, and
// @noble/curves verifies the VAPID token's ES256 signature (RFC 8292) and
// signs the same message with its own RFC 6979 nonce for comparison.
// Usage: node webpush_check.mjs '{"mode":"push",…}' | '{"mode":"sign",…}'; prints one JSON line.
import { createECDH, createHash } from "node:crypto";
import ece from "http_ece";
import { p256 } from "@noble/curves/p256";

const args = JSON.parse(process.argv[2]);
const sha256 = (text) => createHash("sha256").update(text).digest();
const b64url = (s) => Buffer.from(s, "base64url");

let out;
if (args.mode === "sign") {
  // {scalar: hex, message: text} -> noble's deterministic signature, r || s in hex.
  const sig = p256.sign(sha256(args.message), args.scalar, { lowS: false });
  out = { signature: sig.toCompactHex() };
} else {
  // {body: base64, uaPrivate: base64url, auth: base64url, authorization: text}
  const receiver = createECDH("prime256v1");
  receiver.setPrivateKey(b64url(args.uaPrivate));
  const plain = ece.decrypt(Buffer.from(args.body, "base64"), {
    version: "aes128gcm",
    privateKey: receiver,
    authSecret: args.auth,
  });
  const m = /^vapid t=([^,]+), k=(.+)$/.exec(args.authorization);
  if (!m) throw new Error(`authorization: ${args.authorization}`);
  const [head, claims, sig] = m[1].split(".");
  const valid = p256.verify(b64url(sig), sha256(`${head}.${claims}`), b64url(m[2]), { lowS: false });
  out = {
    plaintext: plain.toString("utf8"),
    header: b64url(head).toString("utf8"),
    claims: b64url(claims).toString("utf8"),
    valid,
  };
}
console.log(JSON.stringify(out));
