// Writes into a terminal reach the back end one at a time and in order, each
// as its own call, even when the calls would finish in another order.
import { describe, expect, it } from "vitest";
import { orderedWrites } from "../src/views/term_writes";

describe("terminal writes", () => {
  it("sends the next write of a terminal only after the previous one finished", async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const write = orderedWrites((id, data) => {
      started.push(`${id}:${data}`);
      return new Promise<void>((resolve) => finish.push(resolve));
    });
    const done = [write(1, "e"), write(1, "c"), write(2, "x"), write(1, "h")];
    await Promise.resolve();
    // Terminal 2 has its own order and does not wait for terminal 1.
    expect(started).toEqual(["1:e", "2:x"]);
    finish[1]();  // terminal 2's write finishing first changes nothing for 1
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(["1:e", "2:x"]);
    finish[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(["1:e", "2:x", "1:c"]);
    finish[2]();
    await new Promise((r) => setTimeout(r, 0));
    finish[3]();
    await Promise.all(done);
    expect(started).toEqual(["1:e", "2:x", "1:c", "1:h"]);
  });

  it("goes on after a write that failed, and that write's promise fails", async () => {
    const sent: string[] = [];
    const write = orderedWrites(async (_id, data) => {
      sent.push(data);
      if (data === "bad") throw new Error("터미널을 찾지 못했어요");
    });
    const bad = write(1, "bad");
    const next = write(1, "ok");
    await expect(bad).rejects.toThrow("터미널을 찾지 못했어요");
    await next;
    expect(sent).toEqual(["bad", "ok"]);
  });
});
