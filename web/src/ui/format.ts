// Numbers and days in the person's number format. Screens never format a
// figure by hand: they call these.
import { meta } from "../i18n";

let turkish = true;

// "en" writes 1,234.56; anything else the Turkish way, 1.234,56 (the
// server's own default).
export function setFormat(fmt: string): void {
  turkish = fmt !== "en";
}

export function format(): "en" | "tr" {
  return turkish ? "tr" : "en";
}

const MINUS = "\u2212";

function grouped(x: number, d: number): string {
  const s = Math.abs(x).toFixed(d);
  const [whole, frac] = s.split(".");
  const g = whole.replace(/\B(?=(\d{3})+(?!\d))/g, turkish ? "." : ",");
  return frac === undefined ? g : g + (turkish ? "," : ".") + frac;
}

function signed(x: number, body: string): string {
  // A value that rounds to zero shows no sign.
  return x < 0 && /[1-9]/.test(body) ? MINUS + body : body;
}

// An amount with groups and exactly d decimals.
export function num(x: number | null | undefined, d = 2): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return "\u2013";
  return signed(x, grouped(x, d));
}

// A quantity: at most six decimals, trailing zeros dropped.
export function qty(x: number | null | undefined): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return "\u2013";
  let s = grouped(x, 6);
  const dec = turkish ? "," : ".";
  if (s.includes(dec)) s = s.replace(/0+$/, "").replace(new RegExp("\\" + dec + "$"), "");
  return signed(x, s);
}

// A fraction as a percent: 0.125 -> "12.5%" or "%12,5" in Turkish.
export function pct(x: number | null | undefined, d = 1): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return "\u2013";
  const body = grouped(x * 100, d);
  const before = meta().percent === "before";
  const s = before ? "%" + body : body + "%";
  return signed(x, s);
}

const EN_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "2026-07-20" -> "20 Jul 2026" with the language's month names.
export function day(iso: string | null | undefined): string {
  if (!iso) return "";
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) return iso.slice(0, 10);
  const names = Array.isArray(meta().months) ? (meta().months as string[]) : EN_MONTHS;
  const mi = Number(m[2]) - 1;
  if (mi < 0 || mi > 11) return iso.slice(0, 10);
  return `${Number(m[3])} ${names[mi] ?? EN_MONTHS[mi]} ${m[1]}`;
}

// Size of a file in kilobytes or megabytes.
export function bytes(n: number): string {
  if (n >= 1024 * 1024) return num(n / (1024 * 1024), 1) + " MB";
  return num(n / 1024, 0) + " KB";
}

// An amount of a currency; hidden (dots) while privacy is on. Percentages
// are never hidden, so they have no such switch.
export function money(x: number | null | undefined, ccy: string, hidden: boolean, d = 2): string {
  if (hidden) return "\u2022\u2022\u2022\u2022 " + ccy;
  return num(x, d) + " " + ccy;
}

// A number typed in any field, read by the server's typed-number rules:
// "₺1.250", "250,5", "12k"; with both marks the last one is the decimal;
// a lone group mark counts as one only in the shape 1.234 (1,234 in
// English). Null when the text is no number.
export function readNumber(text: string): number | null {
  let s = text.trim().toLowerCase().replace(/[₺$€\s\u00a0]/g, "");
  let mult = 1;
  if (s.endsWith("k")) {
    mult = 1000;
    s = s.slice(0, -1);
  }
  if (!/\d/.test(s) || /[^\d.,+-]/.test(s)) return null;
  const comma = s.lastIndexOf(","), point = s.lastIndexOf(".");
  if (comma >= 0 && point >= 0) {
    s = comma > point ? s.replace(/\./g, "").replace(",", ".") : s.replace(/,/g, "");
  } else if (comma >= 0 || point >= 0) {
    const sep = comma >= 0 ? "," : ".";
    if (s.split(sep).length > 2) s = s.split(sep).join("");
    else if (sep === (turkish ? "." : ",") && /^-?[1-9]\d{0,2}[.,]\d{3}$/.test(s)) s = s.replace(sep, "");
    else s = s.replace(sep, ".");
  }
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  return Number(s) * mult;
}

// A stored number written into a field for the person to change: every
// digit kept, the person's decimal mark, no groups, so that readNumber
// gives the same number back. Empty for no number.
export function fieldNumber(x: number | null | undefined): string {
  if (x === null || x === undefined || !Number.isFinite(x)) return "";
  let s = String(x);
  if (/e/i.test(s)) s = x.toFixed(12).replace(/0+$/, "").replace(/\.$/, "");
  return turkish ? s.replace(".", ",") : s;
}

// What a number field sends: nothing when blank, the number when it reads
// as one, else the text itself, so that the server's own sentence says why.
export function typedNumber(text: string): number | string | null {
  if (text.trim() === "") return null;
  return readNumber(text) ?? text;
}

// A day typed in any field, as "2026-05-15", "15.05.2026", "15/5/2026" or
// "15 May 2026" (the language's month names or the English ones, whole or
// short): day first, as the page writes days. Null when it reads as no
// real day.
export function readDay(text: string): string | null {
  const s = text.trim();
  let y: number, m: number, d: number;
  let x = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s);
  if (x) [y, m, d] = [Number(x[1]), Number(x[2]), Number(x[3])];
  else if ((x = /^(\d{1,2})[./-](\d{1,2})[./-](\d{4})$/.exec(s))) [d, m, y] = [Number(x[1]), Number(x[2]), Number(x[3])];
  else if ((x = /^(\d{1,2})\.?\s+(\p{L}+)\.?,?\s+(\d{4})$/u.exec(s))) {
    // A month's word starts with its short name: "mayıs", "May", "march".
    const word = x[2].toLocaleLowerCase("tr");
    const names = Array.isArray(meta().months) ? (meta().months as string[]) : [];
    const found = [names, EN_MONTHS].map((l) => l.findIndex((n) => !!n && word.startsWith(n.toLocaleLowerCase("tr")))).find((i) => i >= 0);
    if (found === undefined) return null;
    [d, m, y] = [Number(x[1]), found + 1, Number(x[3])];
  } else return null;
  const at = new Date(Date.UTC(y, m - 1, d));
  if (at.getUTCFullYear() !== y || at.getUTCMonth() !== m - 1 || at.getUTCDate() !== d) return null;
  return `${String(y).padStart(4, "0")}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}
