// Returns: the money-weighted return of each fixed period in both currencies
// of the pair, and for a chosen range the return with its change explained
// line by line and the money added and taken out by month.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { pair, privacy, side } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Problem } from "../../ui/controls";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, money, num, pct } from "../../ui/format";
import { iso, monthsBack } from "./days";

// One return figure; after the pair rewrite `try` holds the main currency's
// and `usd` the beside currency's.
export interface Figure {
  pct: number | null;
  gain: number | null;
  flows: number | null;
  method: string | null;
  annual: number | null;
}

export interface PeriodReturn {
  since: string;
  to: string;
  days: number;
  try: Figure | null;
  usd: Figure | null;
}

export interface ChangeSide {
  start: number;
  end: number;
  change: number;
  debts: number;
  debts_start: number;
  debts_end: number;
  flows: number;
  added: number;
  taken: number;
  opened: number;
  income_out: number;
  income: number;
  currency: number;
  market: number;
  bes: number;
  property: number;
  by_kind?: Record<string, number>;
}

export interface Explained {
  since: string;
  to: string;
  approx: boolean;
  rates?: { from: number | null; to: number | null };
  pair_rates?: { name: string; from: number | null; to: number | null };
  split_known: boolean;
  try: ChangeSide | null;
  usd: ChangeSide | null;
}

export interface MonthFlow {
  month: string;
  in_try: number | null;
  out_try: number | null;
  in_usd: number | null;
  out_usd: number | null;
  kept_try?: number | null;
  kept_usd?: number | null;
}

interface Answer {
  range: PeriodReturn | null;
  real: { pct: number | null } | null;
  explain?: Explained | null;
  months?: MonthFlow[];
}

export const PERIODS = ["1D", "1W", "1M", "YTD", "1Y", "ALL"] as const;
export const RANGES = ["1M", "3M", "1Y", "5Y", "ALL"] as const;
export type Range = (typeof RANGES)[number];

export function periodLabel(p: string): string {
  switch (p) {
    case "1D": return t("period::1D");
    case "1W": return t("period::1W");
    case "1M": return t("period::1M");
    case "3M": return t("period::3M");
    case "YTD": return t("period::YTD");
    case "1Y": return t("period::1Y");
    case "5Y": return t("period::5Y");
    default: return t("period::All");
  }
}

const MONTHS: Record<string, number> = { "1M": 1, "3M": 3, "1Y": 12, "5Y": 60 };

// The first day of a range ending today; "ALL" starts at the first day of
// history (`first`), since the monthly flows list every month from the start.
export function rangeStart(r: string, first: string | null, today = new Date()): string {
  if (r === "ALL" && first) return first;
  return monthsBack(iso(today), MONTHS[r] ?? 12);
}

// The figure of the side the page shows (or of the side asked for).
function of<T>(x: { try?: T | null; usd?: T | null } | null | undefined, s = side.value): T | null {
  if (!x) return null;
  return (s === "main" ? x.try : x.usd) ?? null;
}

// A figure's cell class: gains and losses coloured beside their sign.
export function signClass(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v) || v === 0) return "num";
  return v > 0 ? "num gain" : "num loss";
}

function PctCell({ f }: { f: Figure | null }) {
  const v = f?.pct ?? null;
  return (
    <td class={signClass(v)} title={f?.method ?? undefined}>
      {pct(v, 2)}
    </td>
  );
}

function Periods({ periods }: { periods: Record<string, PeriodReturn> }) {
  const p = pair.value;
  const hide = privacy.value;
  const cur = side.value === "main" ? p.main : p.beside;
  const shown = PERIODS.filter((k) => periods[k]);
  if (!shown.length) return <p>{t("No returns yet: they start after the first day of history.")}</p>;
  return (
    <>
      <table class="periods" data-testid="periods">
        <caption class="visually-hidden">{t("Returns by period")}</caption>
        <thead>
          <tr>
            <th scope="col">{t("Period")}</th>
            <th scope="col">{t("Since")}</th>
            <th scope="col" class="num">{t("Return in {ccy}", { ccy: p.main })}</th>
            <th scope="col" class="num">{t("Return in {ccy}", { ccy: p.beside })}</th>
            <th scope="col" class="num">{t("Yearly in {ccy}", { ccy: cur })}</th>
            <th scope="col" class="num">{t("Gain in {ccy}", { ccy: cur })}</th>
            <th scope="col" class="num">{t("Money in and out in {ccy}", { ccy: cur })}</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((k) => {
            const r = periods[k];
            const f = of<Figure>(r);
            return (
              <tr key={k} data-period={k}>
                <th scope="row">{periodLabel(k)}</th>
                <td>{day(r.since)}</td>
                <PctCell f={r.try} />
                <PctCell f={r.usd} />
                <td class={signClass(f?.annual)}>{pct(f?.annual ?? null, 2)}</td>
                <td class={signClass(f?.gain)}>{money(f?.gain, cur, hide)}</td>
                <td class="num">{money(f?.flows, cur, hide)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Chart
        label={t("Returns by period in {a} and {b}", { a: p.main, b: p.beside })}
        height={220}
        option={(pal: Palette) => ({
          grid: { left: 56, right: 16, top: 32, bottom: 28 },
          legend: { top: 0, textStyle: { color: pal.text } },
          tooltip: { trigger: "axis", valueFormatter: (v: number) => pct(v, 2) },
          xAxis: { type: "category", data: shown.map(periodLabel), ...axisStyle(pal) },
          yAxis: { type: "value", ...axisStyle(pal), axisLabel: { color: pal.muted, formatter: (v: number) => pct(v, 0) } },
          series: [
            { name: p.main, type: "bar", data: shown.map((k) => periods[k].try?.pct ?? null) },
            { name: p.beside, type: "bar", data: shown.map((k) => periods[k].usd?.pct ?? null) },
          ],
        })}
      />
    </>
  );
}

// The range choices of a time chart, as pressed buttons.
export function RangeSwitch({ value, onChange }: { value: Range; onChange: (r: Range) => void }) {
  return (
    <div class="switch ranges" role="group" aria-label={t("Range")}>
      {RANGES.map((x) => (
        <button key={x} type="button" aria-pressed={value === x ? "true" : "false"} onClick={() => onChange(x)}>
          {periodLabel(x)}
        </button>
      ))}
    </div>
  );
}

// The lines of the explanation, in the order they add up to the change.
function lines(s: ChangeSide): [string, string, number][] {
  const out: [string, string, number][] = [
    ["added", t("Money added"), s.added],
    ["taken", t("Money taken out"), s.taken],
  ];
  if (s.opened) out.push(["opened", t("Opening values"), s.opened]);
  if (s.income_out) out.push(["income_out", t("Income not kept in an account"), s.income_out]);
  const kinds = s.by_kind ?? {};
  const names: Record<string, string> = {
    dividend: t("Dividends"),
    coupon: t("Coupons"),
    interest: t("Interest"),
    staking: t("Staking rewards"),
  };
  if (Object.keys(kinds).length) for (const [k, v] of Object.entries(kinds)) out.push([`income-${k}`, names[k] ?? k, v]);
  else out.push(["income", t("Income"), s.income]);
  out.push(["currency", t("Currency movement"), s.currency]);
  out.push(["market", t("Market movement"), s.market]);
  if (s.bes) out.push(["bes", t("Private pension"), s.bes]);
  if (s.property) out.push(["property", t("Real estate"), s.property]);
  if (s.debts) out.push(["debts", t("Debts paid off"), s.debts]);
  return out;
}

function Explain({ e }: { e: Explained }) {
  const p = pair.value;
  const cur = side.value === "main" ? p.main : p.beside;
  const s = of<ChangeSide>(e);
  const hide = privacy.value;
  if (!s) return <p>{t("The change cannot be explained in {ccy}.", { ccy: cur })}</p>;
  const ls = lines(s);
  // Money added and taken out net to the flows line; the rest stand alone.
  const rest = s.flows - s.added - s.taken - s.opened - s.income_out;
  return (
    <>
      <p>
        {t("From {from} to {to}", { from: day(e.since), to: day(e.to) })}
        {e.pair_rates && e.pair_rates.from && e.pair_rates.to ? (
          <>
            {" · "}
            {t("{name} from {from} to {to} ({change})", {
              name: e.pair_rates.name,
              from: num(e.pair_rates.from, 4),
              to: num(e.pair_rates.to, 4),
              change: pct(e.pair_rates.to / e.pair_rates.from - 1, 1),
            })}
          </>
        ) : null}
      </p>
      <table class="explain" data-testid="explain">
        <caption class="visually-hidden">{t("The change explained in {ccy}", { ccy: cur })}</caption>
        <tbody>
          <tr data-line="start">
            <th scope="row">{t("Net worth at the start")}</th>
            <td class="num">{money(s.start, cur, hide)}</td>
          </tr>
          {ls.map(([k, label, v]) => (
            <tr key={k} data-line={k}>
              <th scope="row">{label}</th>
              <td class={signClass(v)}>{money(v, cur, hide)}</td>
            </tr>
          ))}
          {Math.abs(rest) >= 0.005 ? (
            <tr data-line="small">
              <th scope="row">{t("Small amounts")}</th>
              <td class={signClass(rest)}>{money(rest, cur, hide)}</td>
            </tr>
          ) : null}
          <tr data-line="change" class="total">
            <th scope="row">{t("noun::Change")}</th>
            <td class={signClass(s.change)}>{money(s.change, cur, hide)}</td>
          </tr>
          <tr data-line="end" class="total">
            <th scope="row">{t("Net worth at the end")}</th>
            <td class="num">{money(s.end, cur, hide)}</td>
          </tr>
        </tbody>
      </table>
      {!e.split_known ? <p class="hint">{t("The currency movement is unknown for this start day, so the market line holds it.")}</p> : null}
      <p class="hint">{t("The currency line is an estimate; the market line is what remains.")}</p>
      <Chart
        label={t("The change explained in {ccy}", { ccy: cur })}
        height={240}
        option={(pal: Palette) => ({
          grid: { left: 72, right: 16, top: 16, bottom: 56 },
          tooltip: {
            trigger: "item",
            formatter: (x: { name: string; value: number }) => `${x.name}: ${amountTip(x.value, cur)}`,
          },
          xAxis: { type: "category", data: ls.map((l) => l[1]), ...axisStyle(pal), axisLabel: { color: pal.muted, interval: 0, rotate: 20 } },
          yAxis: { type: "value", name: cur, minInterval: 1, ...axisStyle(pal), nameTextStyle: { color: pal.muted }, axisLabel: { color: pal.muted, formatter: amountAxis() } },
          series: [
            {
              type: "bar",
              data: ls.map((l) => ({ value: l[2], itemStyle: { color: l[2] < 0 ? pal.loss : pal.gain } })),
            },
          ],
        })}
      />
    </>
  );
}

function Months({ months }: { months: MonthFlow[] }) {
  const p = pair.value;
  const cur = side.value === "main" ? p.main : p.beside;
  const hide = privacy.value;
  const main = side.value === "main";
  const inOf = (m: MonthFlow) => (main ? m.in_try : m.in_usd) ?? null;
  const outOf = (m: MonthFlow) => (main ? m.out_try : m.out_usd) ?? null;
  if (!months.length) return <p>{t("No money was added or taken out in this range.")}</p>;
  return (
    <>
      <Chart
        label={t("Money added and taken out by month in {ccy}", { ccy: cur })}
        height={220}
        option={(pal: Palette) => ({
          grid: { left: 72, right: 16, top: 32, bottom: 28 },
          legend: { top: 0, textStyle: { color: pal.text } },
          tooltip: { trigger: "axis", valueFormatter: (v: number) => amountTip(v, cur) },
          xAxis: { type: "category", data: months.map((m) => m.month), ...axisStyle(pal) },
          yAxis: { type: "value", name: cur, minInterval: 1, ...axisStyle(pal), nameTextStyle: { color: pal.muted }, axisLabel: { color: pal.muted, formatter: amountAxis() } },
          series: [
            { name: t("Added"), type: "bar", stack: "f", itemStyle: { color: pal.gain }, data: months.map(inOf) },
            { name: t("Taken out"), type: "bar", stack: "f", itemStyle: { color: pal.loss }, data: months.map((m) => { const o = outOf(m); return o === null ? null : -Math.abs(o); }) },
          ],
        })}
      />
      <table class="months" data-testid="months">
        <caption class="visually-hidden">{t("Money added and taken out by month in {ccy}", { ccy: cur })}</caption>
        <thead>
          <tr>
            <th scope="col">{t("Month")}</th>
            <th scope="col" class="num">{t("Added")}</th>
            <th scope="col" class="num">{t("Taken out")}</th>
          </tr>
        </thead>
        <tbody>
          {[...months].reverse().map((m) => (
            <tr key={m.month} data-month={m.month}>
              <th scope="row">{m.month}</th>
              <td class="num">{money(inOf(m), cur, hide)}</td>
              <td class="num">{money(outOf(m), cur, hide)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

export function Returns() {
  const [range, setRange] = useState<Range>("1Y");
  const [dash, error] = useAnswer<{ returns?: Record<string, PeriodReturn> }>("/api/dashboard");
  const periods = dash ? dash.returns ?? {} : null;
  // The start of "all" is only known once the periods are in.
  const waiting = range === "ALL" && periods === null;
  const [answer, rangeError] = useAnswer<Answer>(waiting ? null : `/api/returns?from=${rangeStart(range, periods?.ALL?.since ?? null)}`);

  const p = pair.value;
  const cur = side.value === "main" ? p.main : p.beside;
  const hide = privacy.value;
  const r = answer?.range ?? null;
  const f = of<Figure>(r);
  return (
    <div class="screen returns">
      <h1>{t("Returns")}</h1>
      <section class="card" aria-labelledby="returns-periods">
        <h2 id="returns-periods">{t("Returns by period")}</h2>
        <p class="hint">{t("Money-weighted: money added and taken out does not count as gain.")}</p>
        <Problem id="returns-problem" text={error} />
        {periods ? <Periods periods={periods} /> : null}
      </section>
      <section class="card" aria-labelledby="returns-range">
        <h2 id="returns-range">{t("Return over a range")}</h2>
        <RangeSwitch value={range} onChange={setRange} />
        <Problem id="range-problem" text={rangeError} />
        {answer && !r ? <p>{t("No return for this range yet: it needs a day of history before it.")}</p> : null}
        {r ? (
          <>
          <p>{t("From {from} to {to}", { from: day(r.since), to: day(r.to) })}</p>
          <dl class="facts" data-testid="range">
            <dt>{t("Return in {ccy}", { ccy: p.main })}</dt>
            <dd class={signClass(r.try?.pct)} data-side="main">{pct(r.try?.pct ?? null, 2)}</dd>
            <dt>{t("Return in {ccy}", { ccy: p.beside })}</dt>
            <dd class={signClass(r.usd?.pct)} data-side="beside">{pct(r.usd?.pct ?? null, 2)}</dd>
            {f?.annual !== null && f?.annual !== undefined ? (
              <>
                <dt>{t("Yearly in {ccy}", { ccy: cur })}</dt>
                <dd class={signClass(f.annual)}>{pct(f.annual, 2)}</dd>
              </>
            ) : null}
            <dt>{t("Gain in {ccy}", { ccy: cur })}</dt>
            <dd class={signClass(f?.gain)} data-testid="range-gain">{money(f?.gain, cur, hide)}</dd>
            {answer?.real ? (
              <>
                <dt>{t("Real return in TRY")}</dt>
                <dd class={signClass(answer.real.pct)}>{pct(answer.real.pct, 2)}</dd>
              </>
            ) : null}
            {f?.method ? (
              <>
                <dt>{t("Method")}</dt>
                <dd>{f.method === "money-weighted" ? t("money-weighted") : f.method}</dd>
              </>
            ) : null}
          </dl>
          </>
        ) : null}
      </section>
      {answer?.explain ? (
        <section class="card" aria-labelledby="returns-explain">
          <h2 id="returns-explain">{t("What changed")}</h2>
          <Explain e={answer.explain} />
        </section>
      ) : null}
      {answer?.months ? (
        <section class="card" aria-labelledby="returns-months">
          <h2 id="returns-months">{t("Money added and taken out")}</h2>
          <Months months={answer.months} />
        </section>
      ) : null}
    </div>
  );
}
