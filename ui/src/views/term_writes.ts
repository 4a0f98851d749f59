// Keystrokes into one terminal go out one call at a time, in the order typed.
// The page's calls travel over several connections and run on several back
// end workers at once, so two writes in flight together could reach the
// terminal swapped (typing "echo" arrived as "ecoh"). Each write is still its
// own call, since the back end reads meaning into where a write starts and
// ends (a write that starts with ESC is a key, not text).
export type SendWrite = (id: number, data: string) => Promise<unknown>;

// A write function that keeps each terminal's writes in order; the promise
// of a write settles once its own call has.
export function orderedWrites(send: SendWrite): (id: number, data: string) => Promise<void> {
  const tails = new Map<number, Promise<void>>();
  return (id, data) => {
    const sent = (tails.get(id) ?? Promise.resolve()).then(async () => {
      await send(id, data);
    });
    // A failed write (shown by `send`) must not stop the ones after it.
    const tail = sent.catch(() => {});
    tails.set(id, tail);
    void tail.then(() => {
      if (tails.get(id) === tail) tails.delete(id);
    });
    return sent;
  };
}
