// The records the page reads from the back end come from the contract
// (contract.gen.ts, written from contract.json); this module adds only what
// the page itself puts on them, and the names the views have used for them.
import type { Session as ContractSession } from "./contract.gen";

export type * from "./contract.gen";
export type { Detail as PendingDetail, Message as TranscriptMessage, Recent as RecentEntry, State as StatePayload } from "./contract.gen";

export interface Session extends ContractSession {
  // Sessions of another PC of the room carry the member they come from.
  remote?: string | null;
}
