// The Holdings table's own logic, kept apart from its drawing so that it can
// be tried without a browser: which columns show, how rows sort and group,
// and the totals in both currencies of the pair.

export interface ThenRow {
  pl?: number;
  pl_pct?: number | null;
  total?: number;
}

export interface HoldingRow {
  kind: "stock" | "balance" | "pension" | string;
  bucket?: string;
  instrument?: string;
  market?: string | null;
  ticker?: string | null;
  label?: string;
  currency?: string;
  id?: number;
  qty?: number;
  avg_cost?: number | null;
  price?: number | null;
  price_ts?: string | null;
  manual?: number;
  value_native?: number;
  value_try?: number | null;
  value_usd?: number | null;
  pl?: number | null;
  pl_pct?: number | null;
  realized?: number;
  total_return?: number | null;
  dividends?: number;
  missing_price?: boolean;
  weight?: number | null;
  outside?: boolean;
  balance_bucket?: string;
  broker_cash?: boolean;
  day_pct?: number | null;
  spark?: number[];
  then?: Record<string, ThenRow>;
  [key: string]: unknown;
}

export interface AccountGroup {
  id: number | null;
  name: string;
  tax?: string;
  value_try?: number | null;
  value_usd?: number | null;
  pl_try?: number | null;
  pl_usd?: number | null;
  rows: { market: string; ticker: string; qty?: number; value?: number | null; pl?: number | null; value_try?: number | null; value_usd?: number | null; pl_try?: number | null; pl_usd?: number | null }[];
}

export interface HoldingsAnswer {
  rows: HoldingRow[];
  total_try?: number;
  since?: string | null;
  by_account?: AccountGroup[] | null;
  has_debts?: boolean;
  sold_count?: number;
}

// The columns a person may choose; quantity and value always show.
export const COLUMNS = ["qty", "avg_cost", "price", "value", "weight", "day", "pl", "total", "c90"] as const;
export type Column = (typeof COLUMNS)[number];
export const FIXED: Column[] = ["qty", "value"];

// The chosen columns in the order chosen; every column while none is chosen.
// Unknown names are dropped and the fixed ones are never left out.
export function columns(chosen: unknown): Column[] {
  const list = Array.isArray(chosen) ? chosen.filter((c): c is Column => (COLUMNS as readonly string[]).includes(c as string)) : [];
  if (list.length === 0) return [...COLUMNS];
  const out: Column[] = [];
  for (const c of list) if (!out.includes(c)) out.push(c);
  for (const f of FIXED) if (!out.includes(f)) out.splice(f === "qty" ? 0 : out.length, 0, f);
  return out;
}

export type Side = "main" | "beside";

// A row's value in the shown currency of the pair: the answer's "try" side
// holds the main currency, its "usd" side the other one.
export function value(r: { value_try?: number | null; value_usd?: number | null }, side: Side): number | null {
  const v = side === "main" ? r.value_try : r.value_usd;
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

// Today's change in the shown currency: the value less the value at the
// previous close.
export function dayAmount(r: HoldingRow, side: Side): number | null {
  const v = value(r, side);
  const d = r.day_pct;
  if (v === null || typeof d !== "number" || d <= -1) return null;
  return v - v / (1 + d);
}

// The change over the small chart's days, as a fraction.
export function c90(r: HoldingRow): number | null {
  const s = r.spark;
  if (!s || s.length < 2 || !(s[0] > 0)) return null;
  return s[s.length - 1] / s[0] - 1;
}

export function unpriced(r: HoldingRow): boolean {
  return r.kind === "stock" && (r.missing_price === true || r.price === null || r.price === undefined);
}

// The profit to show and its currency: the holding's own figure when the
// shown currency is its own, else the one worked out at each entry's day.
export function profit(r: HoldingRow, ccy: string, which: "pl" | "total"): { amount: number | null; pct: number | null; ccy: string } {
  if (r.kind !== "stock") return { amount: null, pct: null, ccy };
  if (r.currency === ccy) {
    return which === "pl"
      ? { amount: num(r.pl), pct: num(r.pl_pct), ccy }
      : { amount: num(r.total_return), pct: null, ccy };
  }
  const then = r.then?.[ccy];
  if (then) return which === "pl" ? { amount: num(then.pl), pct: num(then.pl_pct), ccy } : { amount: num(then.total), pct: null, ccy };
  // Without the figures at each entry's rate the holding's own currency shows.
  const own = r.currency ?? "";
  return which === "pl" ? { amount: num(r.pl), pct: num(r.pl_pct), ccy: own } : { amount: num(r.total_return), pct: null, ccy: own };
}

function num(x: unknown): number | null {
  return typeof x === "number" && Number.isFinite(x) ? x : null;
}

export type SortKey = "name" | Column;
export interface Sort {
  key: SortKey;
  dir: 1 | -1;
}

export function name(r: HoldingRow): string {
  return String(r.label ?? r.ticker ?? "");
}

// The figure a column sorts by; null sorts last whichever way.
export function sortValue(r: HoldingRow, key: SortKey, side: Side, ccy: string): number | string | null {
  switch (key) {
    case "name":
      return name(r).toLocaleLowerCase();
    case "qty":
      return r.kind === "stock" ? num(r.qty) : num(r.value_native);
    case "avg_cost":
      return num(r.avg_cost);
    case "price":
      return num(r.price);
    case "value":
      return value(r, side);
    case "weight":
      return num(r.weight);
    case "day":
      return num(r.day_pct);
    case "pl":
      return profit(r, ccy, "pl").pct ?? profit(r, ccy, "pl").amount;
    case "total":
      return profit(r, ccy, "total").amount;
    case "c90":
      return c90(r);
  }
}

// Made once: comparing names through a fresh comparison per pair costs more
// than the sort itself. The same order as comparing the strings by locale.
const collator = new Intl.Collator();

// A new sorted list; equal figures keep the table's own order.
export function sortRows<T extends HoldingRow>(rows: T[], s: Sort, side: Side, ccy: string): T[] {
  const keyed = rows.map((r, i) => ({ r, i, v: sortValue(r, s.key, side, ccy) }));
  keyed.sort((a, b) => {
    if (a.v === null || b.v === null) return a.v === b.v ? a.i - b.i : a.v === null ? 1 : -1;
    const c = typeof a.v === "string" || typeof b.v === "string" ? collator.compare(String(a.v), String(b.v)) : a.v - b.v;
    return c !== 0 ? c * s.dir : a.i - b.i;
  });
  return keyed.map((k) => k.r);
}

// Clicking a header: a new column sorts largest first (names A to Z), the
// same column again turns the order round.
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, dir: current.dir === 1 ? -1 : 1 };
  return { key, dir: key === "name" ? 1 : -1 };
}

export interface Group<T> {
  key: string;
  rows: T[];
}

// The market a row counts under: positions by their market, every account
// together.
export function marketOf(r: HoldingRow): string {
  return r.kind === "stock" && r.market ? r.market : "ACCOUNTS";
}

const MARKET_ORDER = ["TR", "US", "CR", "EB", "FN", "ACCOUNTS"];

export function byMarket<T extends HoldingRow>(rows: T[]): Group<T>[] {
  const by = new Map<string, T[]>();
  for (const r of rows) {
    const k = marketOf(r);
    if (!by.has(k)) by.set(k, []);
    by.get(k)!.push(r);
  }
  const rank = (k: string) => (MARKET_ORDER.includes(k) ? MARKET_ORDER.indexOf(k) : MARKET_ORDER.length - 1);
  return [...by.entries()].sort((a, b) => rank(a[0]) - rank(b[0])).map(([key, rows]) => ({ key, rows }));
}

// The By account view: each investment account's part of every holding,
// the other columns taken from the holding's own row; the accounts that are
// no investment account come last together.
export function byAccount(rows: HoldingRow[], accounts: AccountGroup[], total: number | null | undefined, pair: { main: string; beside: string }): Group<HoldingRow>[] {
  const own = new Map<string, HoldingRow>();
  for (const r of rows) if (r.kind === "stock") own.set(`${r.market}/${r.ticker}`, r);
  const out: Group<HoldingRow>[] = accounts.map((a) => ({
    key: `acct:${a.id ?? ""}:${a.name}`,
    rows: a.rows.map((h) => {
      const base = own.get(`${h.market}/${h.ticker}`) ?? ({ kind: "stock", market: h.market, ticker: h.ticker, label: h.ticker } as HoldingRow);
      const cost = typeof h.value === "number" && typeof h.pl === "number" ? h.value - h.pl : null;
      return {
        ...base,
        qty: h.qty ?? base.qty,
        value_native: h.value ?? undefined,
        value_try: h.value_try ?? null,
        value_usd: h.value_usd ?? null,
        pl: h.pl ?? null,
        // The part's profit in the pair at today's rate; the whole holding's
        // total return cannot be split by account.
        total_return: null,
        then: {
          [pair.main]: { pl: h.pl_try ?? undefined, pl_pct: null },
          [pair.beside]: { pl: h.pl_usd ?? undefined, pl_pct: null },
        },
        weight: typeof h.value_try === "number" && total ? h.value_try / total : null,
        pl_pct: cost !== null && cost > 0 ? h.pl! / cost : null,
      };
    }),
  }));
  const rest = rows.filter((r) => r.kind !== "stock");
  if (rest.length) out.push({ key: "ACCOUNTS", rows: rest });
  return out;
}

// The sums of rows in both currencies of the pair; rows kept out of net
// worth are left out, as are holdings without a value.
export function totals(rows: HoldingRow[]): { main: number; beside: number; day_main: number; day_beside: number } {
  let main = 0,
    beside = 0,
    dm = 0,
    db = 0;
  for (const r of rows) {
    if (r.outside) continue;
    main += value(r, "main") ?? 0;
    beside += value(r, "beside") ?? 0;
    dm += dayAmount(r, "main") ?? 0;
    db += dayAmount(r, "beside") ?? 0;
  }
  return { main, beside, day_main: dm, day_beside: db };
}
