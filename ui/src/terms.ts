// The words for the product's roles in the two built-in themes, and the
// lookup of the active theme's words.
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

export const termKeys = Object.keys(rozidTerms) as TermKey[];

// The one lookup every view reads its role words through; the active theme
// sets them (theme.ts).
let active: Terms = rozidTerms;

export function setActiveTerms(terms: Terms): void {
  active = terms;
}

export function t(key: TermKey): string {
  return active[key];
}

// "을/를" and the like after a term: the first form after a final consonant.
export function particle(word: string, withFinal: string, without: string): string {
  const last = word.charCodeAt(word.length - 1);
  const hangul = last >= 0xac00 && last <= 0xd7a3;
  return hangul && (last - 0xac00) % 28 !== 0 ? withFinal : without;
}
