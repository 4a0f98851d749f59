// The words of the session list: status labels, folder names, and the
// command that resumes a session in a terminal, quoted for the shell.
import { t, type TermKey } from "../terms";
import { showToast } from "../toast";

const statusTerms = new Set(["questing", "awaiting", "returned", "injured", "idle"]);

export function statusLabel(status: string): string {
  if (statusTerms.has(status)) return t(status as TermKey);
  return status === "entering" ? "들어오는 중" : status === "leaving" ? "떠나는 중" : status;
}

export function folderName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// A folder as an option's text: a long path loses its start, never the
// folder's own name at the end.
export function folderLabel(path: string, max = 34): string {
  const chars = Array.from(path);
  if (chars.length <= max) return path;
  const tail = chars.slice(chars.length - (max - 1)).join("");
  const cut = tail.indexOf("/");
  return `…${cut >= 0 && tail.length - cut > 1 ? tail.slice(cut) : tail}`;
}

// POSIX single quotes: nothing inside them is expanded by the shell.
export function shellQuote(s: string): string {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(s) ? s : `'${s.replace(/'/g, `'\\''`)}'`;
}

export const DEFAULT_ACCOUNT = "기본";

// The command that resumes a session in a terminal; another account's folder
// goes in front as CLAUDE_CONFIG_DIR, quoted so a folder name can never run
// as a command. An id that begins with "-" (a transcript named like a flag)
// would be read as an option: claude gets it joined to its flag, codex after
// "--", so it can only ever be the session's id.
export function resumeCommand(agent: string, id: string, account: string | null | undefined, accountDir: string | null | undefined): string {
  const flagShaped = id.startsWith("-");
  if (agent === "codex") return `codex resume ${flagShaped ? "-- " : ""}${shellQuote(id)}`;
  const base = flagShaped ? `claude --resume=${shellQuote(id)}` : `claude --resume ${shellQuote(id)}`;
  if (!account || account === DEFAULT_ACCOUNT || !accountDir) return base;
  return `CLAUDE_CONFIG_DIR=${shellQuote(accountDir)} ${base}`;
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast("복사했어요");
  } catch {
    showToast("복사하지 못했어요", true);
  }
}
