import { describe, expect, it } from "vitest";
import { NewestLoad, STALE } from "./picture";

describe("only the newest load of a picture counts", () => {
  // Each load begins before any of them settles, as when pictures are opened
  // faster than they arrive; a removal is a load of nothing.
  type Step = "succeeds" | "fails" | "removes";
  it.each<[string, Step[], unknown[]]>([
    ["a load alone brings its picture", ["succeeds"], ["picture 0"]],
    ["a load alone reports its failure", ["fails"], ["failure 0"]],
    ["an overtaken load drops its picture", ["succeeds", "succeeds"], [STALE, "picture 1"]],
    ["an overtaken load keeps its failure to itself", ["fails", "succeeds"], [STALE, "picture 1"]],
    ["the newest load's failure is reported after an overtaken one", ["succeeds", "fails"], [STALE, "failure 1"]],
    ["of three failing loads only the last one's is reported", ["fails", "fails", "fails"], [STALE, STALE, "failure 2"]],
    ["a load overtaken by the picture's removal keeps its failure to itself", ["fails", "removes"], [STALE, "removed"]],
  ])("%s", async (_what, steps, expected) => {
    const loads = new NewestLoad();
    const outcomes = steps.map((step, i) => {
      const settle = loads.begin();
      if (step === "removes") return Promise.resolve("removed");
      const load = step === "succeeds" ? Promise.resolve(`picture ${i}`) : Promise.reject(new Error(`failure ${i}`));
      return settle(load).catch((e: Error) => e.message);
    });
    expect(await Promise.all(outcomes)).toEqual(expected);
  });

});
