// Review: one month or one year (net worth at both ends after debts, money
// added, income, the return against inflation, best and worst holdings),
// and what fees cost: commissions by year and the funds' yearly costs.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, ccy, message, privacy, side } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Problem, Select } from "../../ui/controls";
import { day, money, pct, typedNumber } from "../../ui/format";
import { signClass } from "../returns/returns";

type Pair = { try: number | null; usd: number | null };

interface Move {
  market: string;
  ticker: string;
  label: string;
  pct: number;
  try: number;
  usd: number;
}

export interface ReviewAnswer {
  kind: "month" | "year";
  key: string;
  title: string;
  from: string;
  to: string;
  partial: boolean;
  start: Pair & { date: string | null };
  end: Pair & { date: string | null };
  added: Pair;
  kept: Pair;
  debts: Pair | null;
  income: Pair & { count: number };
  salary: Pair & { count: number };
  counts: { buys: number; sells: number; income: number };
  return: { try: { pct: number | null } | null; usd: { pct: number | null } | null } | null;
  inflation: number | null;
  real: number | null;
  evds_on: boolean;
  home: { ccy: string; cpi_label: string; cpi_source: string };
  best: Move | null;
  worst: Move | null;
  months: string[];
  years: number[];
}

export interface FeesAnswer {
  years: { year: number; trade_try: number; trade_usd: number; other_try: number; other_usd: number }[];
  funds: { ticker: string; value_try: number; value_usd: number; fee: number | null; cost_try: number | null; cost_usd: number | null }[];
  funds_total_try: number;
  funds_total_usd: number;
}

function of(p: Pair | null | undefined): number | null {
  if (!p) return null;
  return (side.value === "main" ? p.try : p.usd) ?? null;
}

function MoveLine({ m, cur, hide }: { m: Move | null; cur: string; hide: boolean }) {
  if (!m) return <dd>—</dd>;
  return (
    <dd>
      <a href={`#/asset/${m.market}/${encodeURIComponent(m.ticker)}`}>{m.label}</a>{" "}
      <span class={signClass(m.pct)}>{pct(m.pct, 2)}</span>{" "}
      <span class={signClass(of(m))}>{money(of(m), cur, hide)}</span>
    </dd>
  );
}

function Period({ r }: { r: ReviewAnswer }) {
  const cur = ccy.value;
  const hide = privacy.value;
  const ret = r.return ? (side.value === "main" ? r.return.try : r.return.usd) : null;
  return (
    <dl class="facts" data-testid="review">
      <dt>{t("Net worth after debts on {day}", { day: day(r.from) })}</dt>
      <dd class="num" data-figure="start">{money(of(r.start), cur, hide)}</dd>
      <dt>{t("Net worth after debts on {day}", { day: day(r.to) })}</dt>
      <dd class="num" data-figure="end">{money(of(r.end), cur, hide)}</dd>
      <dt>{t("Money added")}</dt>
      <dd class={signClass(of(r.added))} data-figure="added">{money(of(r.added), cur, hide)}</dd>
      <dt>{t("Income")}</dt>
      <dd class="num" data-figure="income">{money(of(r.income), cur, hide)}</dd>
      {r.salary.count ? (<><dt>{t("Pay")}</dt><dd class="num">{money(of(r.salary), cur, hide)}</dd></>) : null}
      {r.debts ? (<><dt>{t("Debt paid down")}</dt><dd class={signClass(of(r.debts))}>{money(of(r.debts), cur, hide)}</dd></>) : null}
      <dt>{t("Return")}</dt>
      <dd class={signClass(ret?.pct)} data-figure="return">{pct(ret?.pct ?? null, 2)}</dd>
      <dt>{t("Inflation ({what})", { what: r.home.cpi_label })}</dt>
      <dd class="num" data-figure="inflation">{r.inflation === null ? (r.evds_on ? t("not published yet") : t("needs the central bank's data")) : pct(r.inflation, 2)}</dd>
      <dt>{t("Real return in {ccy}", { ccy: r.home.ccy })}</dt>
      <dd class={signClass(r.real)} data-figure="real">{pct(r.real, 2)}</dd>
      <dt>{t("Trades")}</dt>
      <dd>{t("{buys} bought, {sells} sold", { buys: r.counts.buys, sells: r.counts.sells })}</dd>
      <dt>{t("Best holding")}</dt>
      <MoveLine m={r.best} cur={cur} hide={hide} />
      <dt>{t("Worst holding")}</dt>
      <MoveLine m={r.worst} cur={cur} hide={hide} />
    </dl>
  );
}

// The yearly fee of one fund, typed in the person's number format; shared
// by the fees table and a fund's own window.
export function FundFee({ ticker, fee, cell = true }: { ticker: string; fee: number | null; cell?: boolean }) {
  const [text, setText] = useState(fee === null ? "" : String(+(fee * 100).toFixed(4)));
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    const n = typedNumber(text);
    try {
      await api.put(`/api/fund-fee/${encodeURIComponent(ticker)}`, { fee: typeof n === "number" ? n / 100 : n });
      setError(null);
    } catch (e) {
      setError(message(e));
    }
  };
  const body = (
    <>
      <input
        class="fee"
        inputMode="decimal"
        aria-label={t("Fee a year in % for {fund}", { fund: ticker })}
        value={text}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => e.key === "Enter" && save()}
        onBlur={save}
      />
      <Problem id={`fee-${ticker}`} text={error} />
    </>
  );
  return cell ? <td>{body}</td> : <p class="fund-fee">{body}</p>;
}

export function Fees({ f }: { f: FeesAnswer }) {
  const cur = ccy.value;
  const hide = privacy.value;
  const main = side.value === "main";
  return (
    <>
      {f.years.length ? (
        <table data-testid="fee-years">
          <caption>{t("Fees paid by year")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("Year")}</th>
              <th scope="col" class="num">{t("Commissions")}</th>
              <th scope="col" class="num">{t("Other fees")}</th>
            </tr>
          </thead>
          <tbody>
            {f.years.map((y) => (
              <tr key={y.year} data-year={y.year}>
                <th scope="row">{y.year}</th>
                <td class="num" data-figure="trade">{money(main ? y.trade_try : y.trade_usd, cur, hide)}</td>
                <td class="num" data-figure="other">{money(main ? y.other_try : y.other_usd, cur, hide)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p>{t("No fees recorded yet.")}</p>
      )}
      {f.funds.length ? (
        <table data-testid="fund-fees">
          <caption>{t("What the funds you hold cost a year")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("Fund")}</th>
              <th scope="col" class="num">{t("Value")}</th>
              <th scope="col">{t("Fee a year, %")}</th>
              <th scope="col" class="num">{t("Cost a year")}</th>
            </tr>
          </thead>
          <tbody>
            {f.funds.map((x) => (
              <tr key={x.ticker} data-ticker={x.ticker}>
                <th scope="row">{x.ticker}</th>
                <td class="num">{money(main ? x.value_try : x.value_usd, cur, hide)}</td>
                <FundFee ticker={x.ticker} fee={x.fee} />
                <td class="num">{money(main ? x.cost_try : x.cost_usd, cur, hide)}</td>
              </tr>
            ))}
            <tr>
              <th scope="row">{t("Total")}</th>
              <td />
              <td />
              <td class="num" data-figure="funds-total">{money(main ? f.funds_total_try : f.funds_total_usd, cur, hide)}</td>
            </tr>
          </tbody>
        </table>
      ) : null}
    </>
  );
}

export function Review() {
  const [kind, setKind] = useState<"month" | "year">("month");
  const [key, setKey] = useState("");
  const [r, error] = useAnswer<ReviewAnswer>(`/api/review?kind=${kind}${key ? `&key=${key}` : ""}`);
  const [fees, feeError] = useAnswer<FeesAnswer>("/api/fees-summary");
  const keys = r ? (kind === "month" ? r.months : r.years.map(String)) : [];
  return (
    <div class="screen review">
      <h1>{t("Review")}</h1>
      <section class="card" aria-labelledby="review-h">
        <h2 id="review-h">{r ? r.title : t("Review")}{r?.partial ? ` · ${t("so far")}` : ""}</h2>
        <div class="toolbar">
          <div class="switch" role="group" aria-label={t("Review of")}>
            {(["month", "year"] as const).map((k) => (
              <button key={k} type="button" aria-pressed={kind === k ? "true" : "false"} onClick={() => { setKind(k); setKey(""); }}>
                {k === "month" ? t("Month") : t("Year")}
              </button>
            ))}
          </div>
          {keys.length ? (
            <Select label={kind === "month" ? t("Month") : t("Year")} value={r?.key ?? ""} choices={keys.map((k) => ({ value: k, label: k }))} onChange={setKey} />
          ) : null}
        </div>
        <Problem id="review-problem" text={error} />
        {r ? <Period r={r} /> : null}
      </section>
      <section class="card" aria-labelledby="fees-h">
        <h2 id="fees-h">{t("Fees")}</h2>
        <Problem id="fees-problem" text={feeError} />
        {fees ? <Fees f={fees} /> : null}
      </section>
    </div>
  );
}
