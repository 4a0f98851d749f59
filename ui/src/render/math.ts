// Splitting a message into code, math and the rest before markdown sees it.
// Code is set aside first, so a dollar sign inside code is never math; math
// becomes placeholders of letters and digits that markdown leaves alone.

export interface Extracted {
  text: string;
  math: { tex: string; display: boolean }[];
  token: string;
}

export function randomToken(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export const mathMark = (token: string, i: number) => `MATH${token}X${i}X`;
const codeMark = (token: string, i: number) => `CODE${token}X${i}X`;

// Fenced blocks (``` or ~~~ to the same fence or the end) and inline code
// spans (a run of backquotes to the same run).
const codePattern = /(^|\n)( {0,3})(`{3,}|~{3,})[^\n]*\n[\s\S]*?(?:\n {0,3}\3[`~]*[ \t]*(?=\n|$)|$)|(`+)[^`]*?[^`]?\4(?!`)/g;

// $$…$$ and \[…\] in display mode; \(…\) inline; $…$ inline when the opening
// dollar follows no backslash, dollar or word character, the inside starts
// and ends with a non-blank and holds no line break, and no word character or
// dollar follows the closing one.
const mathPattern = /\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|(?<![\\$\w])\$(?=\S)([^\n$]*?\S)\$(?![\w$])/g;

export function extractMath(source: string, token = randomToken()): Extracted {
  const code: string[] = [];
  const aside = source.replace(codePattern, (m) => {
    code.push(m);
    return codeMark(token, code.length - 1);
  });
  const math: Extracted["math"] = [];
  const replaced = aside.replace(mathPattern, (_m, dd: string | undefined, br: string | undefined, pa: string | undefined, sd: string | undefined) => {
    const display = dd !== undefined || br !== undefined;
    math.push({ tex: (dd ?? br ?? pa ?? sd ?? "").trim(), display });
    const mark = mathMark(token, math.length - 1);
    // Display math stands as its own paragraph.
    return display ? `\n\n${mark}\n\n` : mark;
  });
  const codeBack = new RegExp(`CODE${token}X(\\d+)X`, "g");
  const text = replaced.replace(codeBack, (_m, i: string) => code[Number(i)] ?? "");
  return { text, math, token };
}
