// Events inside the app: one WebSocket at /api/events carrying
// {"event":name,"payload":…}. After a lost connection it comes back and reads
// the state anew, since events sent meanwhile are gone.
import { E, type EventName } from "../contract";

type Handler = (payload: unknown) => void;

export function createEvents(readState: () => Promise<unknown>) {
  const listeners = new Map<string, Set<Handler>>();
  let delay = 500;
  let dropped = false;

  function deliver(name: string, payload: unknown) {
    for (const fn of listeners.get(name) ?? []) {
      try {
        fn(payload);
      } catch (err) {
        console.warn("event handler failed", name, err);
      }
    }
  }

  function open() {
    const ws = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/api/events`);
    ws.onopen = () => {
      delay = 500;
      if (dropped) {
        dropped = false;
        readState().then((s) => deliver(E.state, s)).catch(() => {});
      }
    };
    ws.onmessage = (msg) => {
      if (typeof msg.data !== "string") return;
      let frame: { event?: unknown; payload?: unknown };
      try {
        frame = JSON.parse(msg.data) as typeof frame;
      } catch {
        return;
      }
      if (typeof frame.event === "string") deliver(frame.event, frame.payload);
    };
    ws.onclose = () => {
      dropped = true;
      setTimeout(open, delay);
      delay = Math.min(delay * 2, 10000);
    };
  }
  open();

  function listen(name: EventName, fn: Handler) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }
  return { listen };
}
