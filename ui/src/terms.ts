// The words for the product's roles in the two built-in themes. Elements with
// data-t, data-t-title or data-t-label take the active theme's term as text,
// title or accessible label.
export type TermKey =
  | "app" | "hall" | "master" | "member" | "approve" | "always" | "deny" | "approveAll" | "denyAll" | "request"
  | "requestKicker" | "question" | "questionKicker" | "stampApprove" | "stampAlways" | "stampDeny" | "seal"
  | "questing" | "awaiting" | "returned" | "injured" | "idle" | "board" | "desk" | "gate" | "infirmary" | "vault"
  | "vaultShort" | "ledger" | "stamina" | "newQuest" | "sayAwaiting" | "sayQuesting" | "sayAccepted" | "sayDone"
  | "sayHurt" | "sayHello" | "sayAsk" | "answer" | "stampAnswer" | "wizard" | "knight" | "archer" | "companion" | "guide";

export type Terms = Record<TermKey, string>;

export const rozidTerms: Terms = {
  app: "벨모라", hall: "길드 홀", master: "길드장", member: "모험가", approve: "결재", always: "늘 허용", deny: "반려",
  approveAll: "모두 결재", denyAll: "모두 반려", request: "결재 요청", requestKicker: "길드장의 결재가 필요해요", question: "질문",
  questionKicker: "모험가가 묻고 있어요", stampApprove: "결재", stampAlways: "상시 결재", stampDeny: "반려", seal: "印",
  questing: "원정", awaiting: "결재 대기", returned: "귀환", injured: "부상", idle: "대기", board: "의뢰 게시판", desk: "길드장 책상",
  gate: "원정 출구", infirmary: "치료소", vault: "길드 금고", vaultShort: "금고", ledger: "결재 장부", stamina: "스태미나",
  newQuest: "새 원정", sayAwaiting: "결재!", sayQuesting: "원정 중", sayAccepted: "의뢰 수락!", sayDone: "의뢰 완료!", sayHurt: "부상",
  sayHello: "안녕하세요!", sayAsk: "질문!", answer: "답하기", stampAnswer: "답변", wizard: "마법사", knight: "기사", archer: "궁수",
  companion: "동료", guide: "길드 접수원",
};

export const courtTerms: Terms = {
  app: "벨모라", hall: "어전", master: "전하", member: "신하", approve: "소르바네", always: "늘 소르바네", deny: "불허",
  approveAll: "모두 소르바네", denyAll: "모두 불허", request: "상소", requestKicker: "전하의 소르바네를 청하옵니다", question: "여쭘",
  questionKicker: "신하가 여쭙고 있사옵니다", stampApprove: "소르바네", stampAlways: "늘 소르바네", stampDeny: "불허", seal: "御",
  questing: "직무", awaiting: "상소 대기", returned: "복명", injured: "와병", idle: "대기", board: "방(榜)", desk: "용상", gate: "궐문",
  infirmary: "내의원", vault: "내탕고", vaultShort: "내탕고", ledger: "승정원일기", stamina: "기력", newQuest: "새 하명",
  sayAwaiting: "상소요!", sayQuesting: "직무 중", sayAccepted: "분부 받잡겠나이다", sayDone: "복명이오!", sayHurt: "와병",
  sayHello: "문안 드리옵니다", sayAsk: "여쭙니다!", answer: "하교 내리기", stampAnswer: "하교", wizard: "문관", knight: "사관",
  archer: "무관", companion: "서리", guide: "도승지",
};

export type Figure = "wizard" | "knight" | "archer";

export const paletteKeys = ["ink", "wood", "wood2", "parch", "parch2", "seal", "gold", "muted", "ok", "bg"] as const;
export type Palette = Partial<Record<(typeof paletteKeys)[number], string>>;

export interface Theme {
  id: string;
  name: string;
  author: string;
  description: string;
  scene: "rozid-hall" | "joseon-court";
  poster: "bounty" | "scroll";
  agents: Record<string, Figure>;
  terms: Terms;
  palette: Palette;
  sceneColors: Record<string, string>;
  sprites: Record<string, unknown>;
  displayFont: string;
  builtIn: boolean;
}

export const rozidFont = '"Batang", "바탕", "Nanum Myeongjo", Georgia, serif';
export const courtFont = '"Gungsuh", "궁서", "GungSeo", "Batang", serif';
export const defaultAgents: Record<string, Figure> = { claude: "wizard", codex: "archer", gemini: "knight" };

export const rozidPalette: Palette = {
  ink: "#f3e9d2", wood: "#3a2a1e", wood2: "#4a3626", parch: "#efe2c2", parch2: "#e3d1a8", seal: "#b8323a",
  gold: "#d9a441", muted: "#a89a86", ok: "#5fa45a", bg: "#1b1522",
};
export const courtPalette: Palette = {
  ink: "#f6ecd6", wood: "#4a1f1a", wood2: "#5e2a22", parch: "#f1e4c4", parch2: "#e4cf9f", seal: "#c0392b",
  gold: "#e0b64f", muted: "#b09a82", ok: "#4f9a6a", bg: "#1d1412",
};

const builtIn = (id: string, name: string, scene: Theme["scene"], poster: Theme["poster"], terms: Terms, palette: Palette, displayFont: string): Theme => ({
  id, name, author: "Velmora", description: "", scene, poster, agents: { ...defaultAgents }, terms, palette, sceneColors: {}, sprites: {}, displayFont, builtIn: true,
});

export const builtInThemes: Theme[] = [
  builtIn("fantasy-rozid", "판타지 길드", "rozid-hall", "bounty", rozidTerms, rozidPalette, rozidFont),
  builtIn("joseon-court", "조선 어전", "joseon-court", "scroll", courtTerms, courtPalette, courtFont),
];

let active: Theme = builtInThemes[0]!;
const listeners: ((theme: Theme) => void)[] = [];

// The built-in theme of that id, else the first stored one, else the hall.
export function pickTheme(themeId: unknown, stored: Theme[] = []): Theme {
  return builtInThemes.find((t) => t.id === themeId) ?? stored.find((t) => t.id === themeId) ?? builtInThemes[0]!;
}

export function activeTheme(): Theme {
  return active;
}

export function onTheme(fn: (theme: Theme) => void): void {
  listeners.push(fn);
}

export function t(key: TermKey): string {
  return active.terms[key];
}

const cssVar: Record<(typeof paletteKeys)[number], string> = {
  ink: "--ink", wood: "--wood", wood2: "--wood-2", parch: "--parch", parch2: "--parch-2", seal: "--seal", gold: "--gold",
  muted: "--muted", ok: "--ok", bg: "--bg",
};

export function applyTheme(theme: Theme, root: Document = document): void {
  active = theme;
  const style = root.documentElement.style;
  for (const k of paletteKeys) {
    const v = theme.palette[k];
    if (v) style.setProperty(cssVar[k], v);
    else style.removeProperty(cssVar[k]);
  }
  style.setProperty("--display", theme.displayFont);
  root.documentElement.dataset.theme = theme.scene;
  root.documentElement.dataset.poster = theme.poster;
  root.documentElement.dataset.themeId = theme.id;
  root.title = theme.terms.app;
  const termOf = (k: string | undefined) => (k && k in theme.terms ? theme.terms[k as TermKey] : null);
  root.querySelectorAll<HTMLElement>("[data-t]").forEach((n) => {
    const v = termOf(n.dataset.t);
    if (v !== null) n.textContent = v;
  });
  root.querySelectorAll<HTMLElement>("[data-t-title]").forEach((n) => {
    const v = termOf(n.dataset.tTitle);
    if (v !== null) n.title = v;
  });
  root.querySelectorAll<HTMLElement>("[data-t-label]").forEach((n) => {
    const v = termOf(n.dataset.tLabel);
    if (v !== null) n.setAttribute("aria-label", v);
  });
  for (const fn of listeners) fn(theme);
}

// "을/를" and the like after a term: the first form after a final consonant.
export function particle(word: string, withFinal: string, without: string): string {
  const last = word.charCodeAt(word.length - 1);
  const hangul = last >= 0xac00 && last <= 0xd7a3;
  return hangul && (last - 0xac00) % 28 !== 0 ? withFinal : without;
}
