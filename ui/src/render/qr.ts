// The pairing QR code comes from the back end as SVG markup; it is put into
// the page only through DOMPurify's SVG profile, as the diagrams are.
import DOMPurify from "dompurify";

export function qrNode(svg: string): HTMLElement {
  const box = document.createElement("div");
  box.className = "qr";
  box.innerHTML = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true } });
  return box;
}
