// Types of app.mjs for the TypeScript tests that start the real app.
export interface StartedApp {
  root: string;
  env: Record<string, string>;
  data: string;
  claude: string;
  home: string;
  work: string;
  // null when started with waitLink false.
  link: string | null;
  hookPort: number;
  token: string;
  uiPort: number;
  origin: string;
  stderr(): string;
  exitCode(): number | null;
  events(): { event: string; payload: unknown }[];
  stop(): Promise<void>;
}

export interface StartOptions {
  hookPort?: number;
  token?: string;
  config?: Record<string, unknown>;
  waitLink?: boolean;
  before?: (env: Record<string, string>, paths: { root: string; data: string; claude: string; home: string; work: string }) => void | Promise<void>;
}

export const CHROMIUM: string;
export function requireTools(binary: string | undefined): void;
export function freePort(): Promise<number>;
export function startApp(binary: string, options?: StartOptions): Promise<StartedApp>;
export function hookEvent(app: StartedApp, event: Record<string, unknown>): Promise<number>;
export function hookAnswer(app: StartedApp, event: Record<string, unknown>, signal?: AbortSignal): Promise<{ status: number; body: string }>;
export function runCli(binary: string, env: Record<string, string>, args: string[], cwd?: string): { code: number | null; out: string; err: string };
