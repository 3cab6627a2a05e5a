import { describe, it, expect } from "vitest";
import type { ParamSpec } from "../api/types";
import { paramSpec } from "../test/fixtures";
import { readParamNumber, validateParamValue, type ParamProblem } from "./params";

const spec = paramSpec;

describe("readParamNumber", () => {
  it.each<[unknown, number | undefined]>([
    [undefined, undefined],
    [null, undefined],
    ["", undefined],
    ["   ", undefined],
    [7, 7],
    [-2.5, -2.5],
    [NaN, undefined],
    [Infinity, undefined],
    [-Infinity, undefined],
    [" 1e2 ", 100],
    ["-0.5", -0.5],
    [".5", 0.5],
    ["5.", 5],
    ["+3", 3],
    ["1E-3", 0.001],
    ["42", 42],
    ["0x10", undefined],
    ["0b1", undefined],
    ["1_000", undefined],
    ["Infinity", undefined],
    ["1e", undefined],
    [".", undefined],
    ["abc", undefined],
    ["12px", undefined],
    ["--1", undefined],
    ["1 2", undefined],
    ["1e999", undefined],
    [true, 1],
    [false, 0],
    ["true", undefined],
    [[1], undefined],
    [{ a: 1 }, undefined],
  ])("%j → %s", (input, expected) => {
    expect(readParamNumber(input)).toBe(expected);
  });
});

describe("validateParamValue: numeric limits", () => {
  const tile = { type: "int", minNonZero: 16 };
  const bounded = { type: "int", min: 0, max: 3 };
  it.each<[string, Partial<ParamSpec>, unknown, ParamProblem | undefined]>([
    ["unreadable text is left to the engine", { type: "int", min: 1 }, "abc", undefined],
    ["absent value", { type: "int", min: 1 }, undefined, undefined],
    ["null value", { type: "float", min: 1 }, null, undefined],
    ["empty text", { type: "int", min: 1 }, "", undefined],
    ["NaN number", { type: "int", min: 1, max: 2 }, NaN, undefined],
    ["Infinity number", { type: "float", max: 2 }, Infinity, undefined],
    ["hex text is not a number", { type: "int", max: 3 }, "0x10", undefined],
    ["zero is exempt from minNonZero", tile, 0, undefined],
    ["equal to minNonZero", tile, 16, undefined],
    ["below minNonZero", tile, 8, { kind: "nonzeroMin", min: 16 }],
    ["text below minNonZero", tile, "8", { kind: "nonzeroMin", min: 16 }],
    ["minNonZero before min", { type: "int", minNonZero: 16, min: 4 }, 8, { kind: "nonzeroMin", min: 16 }],
    ["zero skips minNonZero but not min", { type: "int", minNonZero: 16, min: 4 }, 0, { kind: "range", min: 4 }],
    ["within range", bounded, 2, undefined],
    ["equal to min", bounded, 0, undefined],
    ["equal to max", bounded, 3, undefined],
    ["above max", bounded, 4, { kind: "range", min: 0, max: 3 }],
    ["below min", bounded, -1, { kind: "range", min: 0, max: 3 }],
    ["exponent text above max", { type: "float", max: 50 }, " 1e2 ", { kind: "range", max: 50 }],
    ["fractional text below min", { type: "float", min: 0 }, "-0.5", { kind: "range", min: 0 }],
    ["true reads as 1", { type: "int", min: 2 }, true, { kind: "range", min: 2 }],
    ["false reads as 0", { type: "int", min: 1, max: 5 }, false, { kind: "range", min: 1, max: 5 }],
    ["true within limits", { type: "int", min: 0, max: 1 }, true, undefined],
    ["float fraction within limits", { type: "float", min: 0, max: 1 }, 0.25, undefined],
    ["pattern ignored for int", { type: "int", pattern: "^x$" }, 5, undefined],
    ["pattern ignored for float", { type: "float", pattern: "^x$" }, "abc", undefined],
  ])("%s", (_name, overrides, value, expected) => {
    expect(validateParamValue(spec(overrides), value)).toEqual(expected);
  });

  it.each<[string, Partial<ParamSpec>, unknown, string[]]>([
    ["only max", { type: "int", max: 3 }, 5, ["kind", "max"]],
    ["only min", { type: "int", min: 1 }, 0, ["kind", "min"]],
    ["both limits", { type: "int", min: 0, max: 3 }, 4, ["kind", "min", "max"]],
    ["nonzeroMin ignores range limits", { type: "int", minNonZero: 16, min: 4, max: 64 }, 8, ["kind", "min"]],
  ])("a %s problem carries only the keys it sets", (_name, overrides, value, keys) => {
    const problem = validateParamValue(spec(overrides), value);
    expect(Object.keys(problem ?? {}).sort()).toEqual([...keys].sort());
  });
});

describe("validateParamValue: text patterns", () => {
  it.each<[string, string | null, unknown, ParamProblem | undefined]>([
    ["unanchored search matches inside", "\\d", "a1b", undefined],
    ["unanchored search without a match", "\\d", "abc", { kind: "format" }],
    ["anchored pattern matches whole text", "^[a-z]+$", "abc", undefined],
    ["anchored pattern rejects extra text", "^[a-z]+$", "abc1", { kind: "format" }],
    ["null tests the empty text", "^$", null, undefined],
    ["absent tests the empty text", "^$", undefined, undefined],
    ["null fails a pattern needing text", "x", null, { kind: "format" }],
    ["number tested through its text form", "^\\d+$", 12, undefined],
    ["fractional number's text has a dot", "^\\d+$", 1.5, { kind: "format" }],
    ["pattern that does not compile accepts", "(", "anything", undefined],
    ["pattern that does not compile accepts again", "(", "", undefined],
    ["empty pattern accepts", "", "anything", undefined],
    ["no pattern accepts", null, "anything", undefined],
  ])("%s", (_name, pattern, value, expected) => {
    expect(validateParamValue(spec({ type: "string", pattern }), value)).toEqual(expected);
  });

  it.each(["enum", "boolean", "path"])("%s specs use the pattern too", (type) => {
    expect(validateParamValue(spec({ type, pattern: "^a$" }), "b")).toEqual({ kind: "format" });
  });

  it("numeric limits are not applied to text specs", () => {
    expect(validateParamValue(spec({ type: "string", min: 5, max: 6 }), "1")).toBeUndefined();
  });
});
