import type { AppConfig, JsonValue, ParamSpec, ParamValues } from "../api/types";

export interface ParamProblem {
  kind: "nonzeroMin" | "range" | "format";
  min?: number;
  max?: number;
}

// Number() and parseFloat() accept hex, binary, "Infinity" and trailing junk;
// the engines only understand plain decimals, so anything else must not count
// as a number the user meant.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Reads a stored expert-parameter value as a number, or undefined when it gives none. */
export function readParamNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  // A switch's value counts as 1 or 0 against numeric limits.
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  if (!DECIMAL.test(text)) return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

// The check runs on every keystroke, so each manifest pattern is compiled once;
// null remembers a pattern that does not compile.
const patternCache = new Map<string, RegExp | null>();
const PATTERN_CACHE_LIMIT = 64;

function compilePattern(pattern: string): RegExp | null {
  const cached = patternCache.get(pattern);
  if (cached !== undefined) return cached;
  let re: RegExp | null;
  try {
    re = new RegExp(pattern);
  } catch {
    // A broken manifest pattern must not lock the user out of the field.
    re = null;
  }
  if (patternCache.size >= PATTERN_CACHE_LIMIT) patternCache.clear();
  patternCache.set(pattern, re);
  return re;
}

function withLimits(kind: ParamProblem["kind"], min: number | null, max: number | null): ParamProblem {
  const problem: ParamProblem = { kind };
  if (min != null) problem.min = min;
  if (max != null) problem.max = max;
  return problem;
}

export function validateParamValue(spec: ParamSpec, value: unknown): ParamProblem | undefined {
  if (spec.type === "int" || spec.type === "float") {
    const n = readParamNumber(value);
    // An empty or unreadable field means "let the engine use its default".
    if (n === undefined) return undefined;
    // Some engine options use 0 for "automatic" but need a floor otherwise.
    if (spec.minNonZero != null && n !== 0 && n < spec.minNonZero) {
      return { kind: "nonzeroMin", min: spec.minNonZero };
    }
    if (spec.min != null && n < spec.min) return withLimits("range", spec.min, spec.max);
    if (spec.max != null && n > spec.max) return withLimits("range", spec.min, spec.max);
    return undefined;
  }
  if (spec.pattern) {
    const re = compilePattern(spec.pattern);
    if (re === null) return undefined;
    const text = value === undefined || value === null ? "" : String(value);
    return re.test(text) ? undefined : { kind: "format" };
  }
  return undefined;
}

/** An engine's stored expert-parameter values, if it has any. */
export const engineParams = (config: AppConfig, engineId: string): ParamValues | undefined =>
  Object.hasOwn(config.engineAdvanced, engineId) ? config.engineAdvanced[engineId] : undefined;

/** The value in force for a parameter: the one stored, or its default when none or null is stored. */
export function storedOrDefault(stored: ParamValues | undefined, spec: ParamSpec): JsonValue | undefined {
  const value = stored && Object.hasOwn(stored, spec.key) ? stored[spec.key] : undefined;
  return value === undefined || value === null ? spec.default : value;
}
