// The positions sold, wholly or in part, with what the units sold would be
// worth today; above them the profile of how the person sells.
import { useEffect, useState } from "preact/hooks";
import { t, tn } from "../../i18n";
import { api, dataVersion, message, privacy } from "../../store";
import { go } from "../../router";
import { Problem, Section } from "../../ui/controls";
import { day, money, num, pct } from "../../ui/format";
import { Chart, axisStyle, type Palette } from "../../ui/chart";
import { plus, signClass } from "./marks";

export interface SoldRow {
  market: string;
  ticker: string;
  currency: string;
  bucket?: string;
  held?: boolean;
  from?: string;
  to?: string;
  bought?: number;
  sold?: number;
  realized?: number;
  dividends?: number;
  total?: number;
  pct?: number | null;
  would?: number | null;
  since?: number | null;
}

interface SalePoint {
  market: string;
  ticker: string;
  date: string;
  days: number;
  pct: number | null;
}

export interface SoldProfile {
  profile: string;
  step?: number | null;
  h_days?: number | null;
  sold_share?: number;
  first?: string;
  start?: string | null;
  end?: string;
  sales?: number;
  take_profit?: number | null;
  wins?: number;
  cut_loss?: number | null;
  losses?: number;
  longer?: { side: "losers" | "winners"; times: number } | null;
  buy_months?: number;
  months?: number;
  dividend_share?: number | null;
  habits?: string[];
  points?: SalePoint[];
  last12?: SoldProfile | null;
}

function profileName(code: string): string {
  switch (code) {
    case "too_early": return t("Too early to tell");
    case "hold": return t("Holder: sells little");
    case "trader": return t("Trader: sells within months");
    case "active": return t("Active: sells within a year");
    case "patient": return t("Patient: holds for years");
    case "long": return t("Long-term: holds for many years");
    case "one_sale": return t("One sale so far: too few to tell a habit");
    default: return code;
  }
}

function habitName(code: string): string {
  switch (code) {
    case "takes_profit_early": return t("Takes profit early");
    case "lets_winners_run": return t("Lets winners run");
    case "cuts_losses_early": return t("Cuts losses early");
    case "sits_through_drops": return t("Sits through drops");
    case "holds_losers_longer": return t("Holds losers longer than winners");
    case "holds_winners_longer": return t("Holds winners longer than losers");
    case "regular_buyer": return t("Buys regularly");
    case "dividend_collector": return t("Collects dividends");
    default: return code;
  }
}

function duration(days: number | null | undefined): string {
  if (typeof days !== "number" || !Number.isFinite(days)) return "\u2013";
  if (days < 60) return tn("{n} day", "{n} days", Math.round(days), { n: num(days, 0) });
  if (days < 730) return t("{n} months", { n: num(days / 30.4375, 0) });
  return t("{n} years", { n: num(days / 365.25, 1) });
}

function Facts({ p }: { p: SoldProfile }) {
  const one = p.sales === 1 && !!p.points?.length;
  return (
    <dl class="facts">
      <dt>{t("Profile")}</dt>
      {/* One sale shows no habit; its own time held is the only true figure. */}
      <dd data-fact="profile">{profileName(one && p.profile !== "too_early" && p.profile !== "hold" ? "one_sale" : p.profile)}</dd>
      <dt>{one ? t("Time held") : t("Typical holding time")}</dt>
      <dd>{duration(one ? p.points![0].days : p.h_days)}</dd>
      <dt>{t("Share sold")}</dt>
      <dd>{pct(p.sold_share)}</dd>
      <dt>{t("Sales")}</dt>
      <dd>{tn("{n} sale: {wins} with a gain, {losses} with a loss", "{n} sales: {wins} with a gain, {losses} with a loss", p.sales ?? 0, { n: num(p.sales ?? 0, 0), wins: num(p.wins ?? 0, 0), losses: num(p.losses ?? 0, 0) })}</dd>
      {typeof p.take_profit === "number" ? (
        <>
          <dt>{t("Typical gain when selling")}</dt>
          <dd class="gain">{plus(pct(p.take_profit), p.take_profit)}</dd>
        </>
      ) : null}
      {typeof p.cut_loss === "number" ? (
        <>
          <dt>{t("Typical loss when selling")}</dt>
          <dd class="loss">{pct(p.cut_loss)}</dd>
        </>
      ) : null}
      {p.longer ? (
        <>
          <dt>{t("Holding time")}</dt>
          <dd>
            {p.longer.side === "losers"
              ? t("Losers held {n} times as long as winners", { n: num(p.longer.times, 1) })
              : t("Winners held {n} times as long as losers", { n: num(p.longer.times, 1) })}
          </dd>
        </>
      ) : null}
      {typeof p.dividend_share === "number" ? (
        <>
          <dt>{t("Share of gains from dividends")}</dt>
          <dd>{pct(p.dividend_share)}</dd>
        </>
      ) : null}
      {p.habits && p.habits.length ? (
        <>
          <dt>{t("Habits")}</dt>
          <dd>{p.habits.map(habitName).join(", ")}</dd>
        </>
      ) : null}
    </dl>
  );
}

// Tooltips are HTML: a ticker as typed is written as text, never as markup.
function esc(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function Points({ points }: { points: SalePoint[] }) {
  const pts = points.filter((x) => typeof x.pct === "number");
  if (pts.length === 0) return null;
  const option = (p: Palette) => ({
    grid: { left: 56, right: 16, top: 16, bottom: 40 },
    tooltip: {
      trigger: "item",
      formatter: (o: { data: [number, number, string] }) => `${esc(o.data[2])}: ${plus(pct(o.data[1]), o.data[1])}, ${duration(o.data[0])}`,
    },
    xAxis: { type: "value", name: t("Days held"), nameLocation: "middle", nameGap: 26, ...axisStyle(p), axisLabel: { color: p.muted, formatter: (v: number) => num(v, 0) } },
    yAxis: { type: "value", ...axisStyle(p), axisLabel: { color: p.muted, formatter: (v: number) => pct(v, 0) } },
    series: [
      {
        type: "scatter",
        symbolSize: 8,
        data: pts.map((x) => [x.days, x.pct, x.ticker]),
        itemStyle: { color: (o: { data: [number, number] }) => (o.data[1] < 0 ? p.loss : p.gain) },
      },
    ],
  });
  return <Chart option={option} label={t("Each sale: days held against the gain")} height={220} />;
}

function Profile({ p }: { p: SoldProfile }) {
  return (
    <Section title={t("How you sell")}>
      <div class="row profile">
        <div>
          <h3>{t("All time")}</h3>
          <Facts p={p} />
        </div>
        {p.last12 ? (
          <div>
            <h3>{t("Last 12 months")}</h3>
            <Facts p={p.last12} />
          </div>
        ) : null}
      </div>
      {p.points ? <Points points={p.points} /> : null}
    </Section>
  );
}

export function Sold({ onCount }: { onCount?: (n: number) => void }) {
  const [data, setData] = useState<{ rows: SoldRow[]; profile?: SoldProfile | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.get<{ rows: SoldRow[]; profile?: SoldProfile | null }>("/api/holdings/sold").then(
      (d) => {
        if (!live) return;
        setData(d);
        onCount?.(d.rows.length);
      },
      (e) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [dataVersion.value]);
  const hidden = privacy.value;
  return (
    <div class="sold" data-ready={data ? "1" : undefined}>
      <Problem id="sold-problem" text={error} />
      {data?.profile ? <Profile p={data.profile} /> : null}
      {data && data.rows.length === 0 ? <p>{t("Nothing sold yet")}</p> : null}
      {data && data.rows.length ? (
        <div class="wide">
          <table class="sold-rows">
            <caption class="visually-hidden">{t("Sold")}</caption>
            <thead>
              <tr>
                <th scope="col">{t("Holding")}</th>
                <th scope="col">{t("Held")}</th>
                <th scope="col" class="num">{t("Cost")}</th>
                <th scope="col" class="num">{t("Sold for")}</th>
                <th scope="col" class="num">{t("Realized")}</th>
                <th scope="col" class="num">{t("Dividends")}</th>
                <th scope="col" class="num">{t("Total")}</th>
                <th scope="col" class="num">{t("Worth today")}</th>
              </tr>
            </thead>
            <tbody>
              {data.rows.map((r, i) => (
                <tr key={`${r.market}/${r.ticker}/${i}`} tabIndex={0} class="opens" onKeyDown={(e) => e.key === "Enter" && go("asset/" + encodeURIComponent(r.market) + "/" + encodeURIComponent(r.ticker))} onClick={() => go("asset/" + encodeURIComponent(r.market) + "/" + encodeURIComponent(r.ticker))}>
                  <th scope="row">
                    {r.ticker}
                    <span class="tag">{r.market}</span>
                    {r.held ? <span class="tag">{t("Partly sold")}</span> : null}
                  </th>
                  <td>
                    {day(r.from)} – {day(r.to)}
                  </td>
                  <td class="num">{money(r.bought, r.currency, hidden)}</td>
                  <td class="num">{money(r.sold, r.currency, hidden)}</td>
                  <td class={`num ${signClass(r.realized)}`}>{plus(money(r.realized, r.currency, hidden), r.realized)}</td>
                  <td class="num">{money(r.dividends, r.currency, hidden)}</td>
                  <td class={`num ${signClass(r.total)}`}>
                    {plus(money(r.total, r.currency, hidden), r.total)}
                    {typeof r.pct === "number" ? <span class="sub">{plus(pct(r.pct), r.pct)}</span> : null}
                  </td>
                  <td class={`num ${signClass(r.since)}`}>
                    {typeof r.would === "number" ? money(r.would, r.currency, hidden) : "\u2013"}
                    {typeof r.since === "number" ? <span class="sub">{t("{change} since you sold", { change: plus(pct(r.since), r.since) })}</span> : null}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
    </div>
  );
}
