// The one translation helper: every text the page shows goes through t() or
// tn() with its English text as the key, read from /i18n-data.js.

export interface I18nData {
  lang: string;
  languages: [string, string][];
  flags: Record<string, string>;
  meta: Record<string, unknown>;
  messages: Record<string, string | { one?: string; other?: string }>;
}

declare global {
  interface Window {
    VORN_I18N?: I18nData;
  }
}

const CTX = "::";

let data: I18nData = { lang: "en", languages: [["en", "English"]], flags: {}, meta: {}, messages: {} };

// Takes the language data the server put in the page (or a test's own).
export function load(d: I18nData | undefined): void {
  if (d && typeof d === "object") {
    data = {
      lang: d.lang || "en",
      languages: Array.isArray(d.languages) ? d.languages : [["en", "English"]],
      flags: d.flags || {},
      meta: d.meta || {},
      messages: d.messages || {},
    };
  }
}

export function lang(): string {
  return data.lang;
}

export function languages(): [string, string][] {
  return data.languages;
}

export function meta(): Record<string, unknown> {
  return data.meta;
}

// The English text of a key: the part after its context ("verb::Sell").
function plain(key: string): string {
  const i = key.indexOf(CTX);
  return i < 0 ? key : key.slice(i + CTX.length);
}

type Params = Record<string, string | number | null | undefined>;

// {name} placeholders filled; a name without a value stays as written.
export function fill(s: string, p?: Params): string {
  if (!p) return s;
  return s.replace(/\{([\p{L}\p{N}_]+)\}/gu, (whole, name: string) => {
    const v = p[name];
    return v === undefined || v === null ? whole : String(v);
  });
}

export function t(key: string, p?: Params): string {
  const m = data.messages[key];
  return fill(typeof m === "string" && m !== "" ? m : plain(key), p);
}

// The plural category of a count, as the server decides it.
export function plural(n: number): "one" | "other" {
  const a = Math.abs(n);
  if (data.lang === "fr") return a >= 0 && a < 2 ? "one" : "other";
  return a === 1 ? "one" : "other";
}

// The form of `one`/`other` for the count n; {n} is the count unless p gives it.
export function tn(one: string, other: string, n: number, p?: Params): string {
  const form = plural(n);
  const m = data.messages[one];
  let s = form === "one" ? plain(one) : plain(other);
  if (m && typeof m === "object") {
    const f = m[form];
    if (typeof f === "string" && f !== "") s = f;
  }
  return fill(s, { n, ...(p || {}) });
}
