// How a change is marked on the Holdings and Dashboard screens: its sign
// written out and its colour together, never colour alone.

export function signClass(x: number | null | undefined): string {
  return typeof x === "number" && x < 0 ? "loss" : typeof x === "number" && x > 0 ? "gain" : "";
}

// A plus before a positive figure; a hidden or missing one stays as it is.
export function plus(s: string, x: number | null | undefined): string {
  return typeof x === "number" && x > 0 && /\d/.test(s) && !s.startsWith("\u2022") ? "+" + s : s;
}
