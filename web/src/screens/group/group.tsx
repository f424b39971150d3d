// The asset-group window: one of the nine allocation groups shown like one
// holding, with its members, value over time, income of twelve months,
// money in and out and its own return in both currencies of the pair.
import { t } from "../../i18n";
import { ccy, pair, privacy, side } from "../../store";
import { go } from "../../router";
import { useAnswer } from "../../ui/answer";
import { Problem } from "../../ui/controls";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, money, pct } from "../../ui/format";
import { signClass } from "../returns/returns";

type Pair = { try: number | null; usd: number | null };
type Side = { pct: number | null; annual: number | null };

interface Member {
  kind: string;
  market: string | null;
  ticker: string | null;
  id: number | null;
  label: string | null;
  value_try: number;
  value_usd: number;
  weight: number | null;
  pl_try: number | null;
  pl_usd: number | null;
  pl_pct: number | null;
  pl_pct_usd: number | null;
  day_pct: number | null;
}

export interface GroupWindow {
  bucket: string;
  name: string;
  value: Pair;
  unrealized: Pair;
  pl_pct: number | null;
  pl_pct_usd: number | null;
  realized: Pair;
  dividends: Pair;
  total: Pair;
  total_pct: number | null;
  total_pct_usd: number | null;
  day_pct: number | null;
  holdings: number;
  accounts: number;
  history: [string, number | null, number | null][];
  rows: Member[];
  mwr: { since: string; to: string; days: number; try: Side; usd: Side } | null;
  flow_line: [string, number, number][];
  income_12m: Pair;
  income_yield: number | null;
  put_in: Pair;
  taken_out: Pair;
  first: string | null;
}

export function Group({ id }: { id: string }) {
  const [g, error] = useAnswer<GroupWindow>(`/api/group/${encodeURIComponent(id ?? "")}`);
  const p = pair.value;
  const main = side.value === "main";
  const cur = ccy.value;
  const hide = privacy.value;
  const of = (x: Pair | null | undefined) => (x ? (main ? x.try : x.usd) : null);
  const at = main ? 1 : 2;
  return (
    <div class="screen group">
      <p><button type="button" class="link" onClick={() => go("benchmarks")}>{t("Benchmarks")}</button></p>
      <h1>{g ? g.name : t("Asset group")}</h1>
      <Problem id="group-problem" text={error} />
      {g ? (
        <>
          <section class="card" aria-labelledby="group-figures">
            <h2 id="group-figures">{t("{n} holdings, {m} accounts", { n: g.holdings, m: g.accounts })}</h2>
            <dl class="facts" data-testid="group">
              <dt>{t("Value")}</dt>
              <dd class="num" data-figure="value">{money(of(g.value), cur, hide)}</dd>
              <dt>{t("Unrealized")}</dt>
              <dd class={signClass(of(g.unrealized))}>{money(of(g.unrealized), cur, hide)} {pct(main ? g.pl_pct : g.pl_pct_usd, 2)}</dd>
              <dt>{t("Realized")}</dt>
              <dd class={signClass(of(g.realized))}>{money(of(g.realized), cur, hide)}</dd>
              <dt>{t("Dividends")}</dt>
              <dd class="num">{money(of(g.dividends), cur, hide)}</dd>
              <dt>{t("Total return")}</dt>
              <dd class={signClass(of(g.total))}>{money(of(g.total), cur, hide)} {pct(main ? g.total_pct : g.total_pct_usd, 2)}</dd>
              <dt>{t("Today")}</dt>
              <dd class={signClass(g.day_pct)}>{pct(g.day_pct, 2)}</dd>
              <dt>{t("Income in the last 12 months")}</dt>
              <dd class="num" data-figure="income">{money(of(g.income_12m), cur, hide)} {g.income_yield !== null ? `(${pct(g.income_yield, 2)})` : ""}</dd>
              <dt>{t("Money put in")}</dt>
              <dd class="num" data-figure="put-in">{money(of(g.put_in), cur, hide)}</dd>
              <dt>{t("Money taken out")}</dt>
              <dd class="num" data-figure="taken-out">{money(of(g.taken_out), cur, hide)}</dd>
              <dt>{t("Return in {ccy}", { ccy: p.main })}</dt>
              <dd class={signClass(g.mwr?.try.pct)} data-figure="mwr-main">{g.mwr ? pct(g.mwr.try.pct, 2) : "—"}</dd>
              <dt>{t("Return in {ccy}", { ccy: p.beside })}</dt>
              <dd class={signClass(g.mwr?.usd.pct)} data-figure="mwr-beside">{g.mwr ? pct(g.mwr.usd.pct, 2) : "—"}</dd>
              {g.mwr ? (<><dt>{t("Since")}</dt><dd>{day(g.mwr.since)}</dd></>) : null}
            </dl>
          </section>
          {g.history.length ? (
            <section class="card" aria-labelledby="group-line">
              <h2 id="group-line">{t("Value over time")}</h2>
              <Chart
                label={t("Value of the group and money put in, in {ccy}", { ccy: cur })}
                height={260}
                option={(pl: Palette) => ({
                  grid: { left: 64, right: 16, top: 32, bottom: 32 },
                  legend: { top: 0, textStyle: { color: pl.text } },
                  tooltip: { trigger: "axis", valueFormatter: (v: number) => amountTip(v, cur) },
                  xAxis: { type: "time", ...axisStyle(pl) },
                  yAxis: { type: "value", scale: true, ...axisStyle(pl), axisLabel: { color: pl.muted, formatter: hide ? () => "•••" : amountAxis(0) } },
                  series: [
                    { name: t("Value"), type: "line", showSymbol: false, lineStyle: { color: pl.accent }, data: g.history.map((x) => [x[0], x[at]]) },
                    { name: t("Money put in"), type: "line", step: "end", showSymbol: false, lineStyle: { type: "dashed", color: pl.muted }, data: g.flow_line.map((x) => [x[0], x[at]]) },
                  ],
                })}
              />
            </section>
          ) : null}
          <section class="card" aria-labelledby="group-rows">
            <h2 id="group-rows">{t("Members")}</h2>
            {g.rows.length ? (
              <div class="wide">
                <table data-testid="group-rows">
                  <thead>
                    <tr>
                      <th scope="col">{t("Name")}</th>
                      <th scope="col" class="num">{t("Value")}</th>
                      <th scope="col" class="num">{t("Weight")}</th>
                      <th scope="col" class="num">{t("Profit")}</th>
                      <th scope="col" class="num">{t("Today")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {g.rows.map((r, i) => (
                      <tr key={i}>
                        <th scope="row">
                          {r.kind === "stock" && r.market && r.ticker ? (
                            <a href={`#/asset/${r.market}/${encodeURIComponent(r.ticker)}`}>{r.label || r.ticker}</a>
                          ) : (
                            r.label || r.ticker
                          )}
                        </th>
                        <td class="num">{money(main ? r.value_try : r.value_usd, cur, hide)}</td>
                        <td class="num">{pct(r.weight, 1)}</td>
                        <td class={signClass(main ? r.pl_try : r.pl_usd)}>
                          {r.pl_try === null && r.kind === "stock" ? t("no price") : `${money(main ? r.pl_try : r.pl_usd, cur, hide)} ${pct(main ? r.pl_pct : r.pl_pct_usd, 2)}`}
                        </td>
                        <td class={signClass(r.day_pct)}>{pct(r.day_pct, 2)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : (
              <p>{t("Nothing is in this group yet.")}</p>
            )}
          </section>
        </>
      ) : null}
    </div>
  );
}
