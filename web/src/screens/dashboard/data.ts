// The Dashboard's answers and the small steps that read them. Every "try"
// figure is the pair's main currency and every "usd" figure the other one.
import type { Side } from "../holdings/table";

export interface PeriodChange {
  date?: string;
  since?: string;
  usd?: number;
  try?: number;
  pct_usd?: number | null;
  pct_try?: number | null;
}

export interface TrendWindow {
  since: string;
  days: number;
  usd: number;
  try: number;
  weekly_usd: number;
  monthly_usd: number;
  weekly_try: number;
  monthly_try: number;
  pct_usd?: number | null;
}

export interface YearChange {
  year: number;
  usd: number;
  try: number;
  pct_usd?: number | null;
  pct_try?: number | null;
  since: string;
  to: string;
}

export interface HistoryStats {
  peak?: { date: string; usd: number; diff_usd: number; diff_pct: number | null };
  // The lira's own peak, which may fall on another day.
  peak_try?: { date: string; try: number; diff_try: number; diff_pct: number | null };
  ytd?: PeriodChange;
  vs_yesterday?: PeriodChange | null;
  vs_last?: PeriodChange;
  vs_month?: PeriodChange;
  window_2y?: TrendWindow;
  window_1y?: TrendWindow;
  yearly?: YearChange[];
}

export interface NetWorth {
  total_try?: number;
  total_usd?: number;
  classes?: { name: string; try: number; usd: number; share?: number }[];
  assets_try?: number;
  assets_usd?: number;
  debts?: { total_try?: number; total_usd?: number; monthly_try?: number; monthly_usd?: number; count?: number };
}

export interface PeriodReturn {
  since?: string;
  to?: string;
  days?: number;
  try?: number | null;
  usd?: number | null;
}

export interface Liquid {
  try?: number;
  usd?: number;
  share?: number | null;
  parts?: { kind?: string; name?: string; try?: number; usd?: number }[] | Record<string, LiquidPart>;
}

export interface LiquidPart {
  try?: number;
  usd?: number;
  // Broker cash by the allocation bucket it counts in.
  in?: Record<string, { try?: number; usd?: number }>;
}

// The broker cash that counts inside each allocation bucket, from the same
// answer as the money at hand.
export function brokerCashIn(l: Liquid | null | undefined): Record<string, { try?: number; usd?: number }> {
  const parts = l?.parts;
  if (!parts || Array.isArray(parts)) return {};
  return parts.broker?.in ?? {};
}

export interface Mover {
  market: string;
  ticker: string;
  label?: string;
  pct?: number | null;
  try?: number | null;
  usd?: number | null;
  asof?: string;
}

export interface Freshness {
  updated?: number | null;
  stale?: unknown[];
  missing?: unknown[];
  manual?: unknown[];
}

export interface Attention {
  title?: string;
  text?: string;
  link?: string;
  severity?: string;
}

export interface DashboardAnswer {
  networth: NetWorth;
  stats: HistoryStats;
  returns?: Record<string, PeriodReturn>;
  liquid?: Liquid | null;
  freshness?: Freshness;
  movers?: Mover[];
  attention?: Attention[];
}

export interface HistoryPoint {
  date: string;
  total_try: number;
  total_usd: number;
  source?: string;
  buckets?: Record<string, { try?: number; usd?: number }>;
}

// A figure of the shown side: key "try"/"usd" or the ending "_try"/"_usd".
export function pick(o: object | null | undefined, side: Side, stem = ""): number | null {
  if (!o) return null;
  const k = stem ? `${stem}_${side === "main" ? "try" : "usd"}` : side === "main" ? "try" : "usd";
  const v = (o as Record<string, unknown>)[k];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export const RANGES = ["1M", "3M", "1Y", "5Y", "ALL"] as const;
export type Range = (typeof RANGES)[number];

// The first day a range shows, counted back from the last point.
export function rangeStart(last: string, r: Range): string | null {
  if (r === "ALL") return null;
  const d = new Date(last + "T00:00:00Z");
  if (Number.isNaN(d.getTime())) return null;
  const months = r === "1M" ? 1 : r === "3M" ? 3 : r === "1Y" ? 12 : 60;
  const day = d.getUTCDate();
  d.setUTCDate(1);
  d.setUTCMonth(d.getUTCMonth() - months);
  // The same day number, cut to the length of the month.
  const end = new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 0)).getUTCDate();
  d.setUTCDate(Math.min(day, end));
  return d.toISOString().slice(0, 10);
}

export function inRange(points: HistoryPoint[], r: Range): HistoryPoint[] {
  if (points.length === 0) return points;
  const start = rangeStart(points[points.length - 1].date, r);
  return start === null ? points : points.filter((p) => p.date >= start);
}
