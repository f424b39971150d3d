// The window of any instrument, held or not: its price with the chart, its
// returns in the pair's two currencies and after inflation, risk, the same
// period beside the tax home's references, dividends, and following.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, toast } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, num, pct } from "../../ui/format";
import { iso, monthsBack } from "../returns/days";
import { RangeSwitch, periodLabel, signClass, type Range } from "../returns/returns";
import { priceDecimals } from "../asset/asset";
import { marketLabel } from "./search";
import type { WatchList } from "./watchlists";

type Ret = { from: string; TRY: number | null; USD: number | null; real: number | null } | null;

interface Compared {
  market: string;
  symbol: string;
  label: string;
  ret: number | null;
  rets: Record<string, number | null>;
  to?: string;
}

export interface InstrumentView {
  market: string;
  symbol: string;
  name: string | null;
  kind: string | null;
  known: boolean;
  currency: string;
  exchange: string | null;
  price: number | null;
  price_ts: string | null;
  price_source: string | null;
  day_pct: number | null;
  history: [string, number][];
  price_date: string | null;
  returns: Record<string, Ret>;
  risk: { volatility: number; worst_fall: number; high: number; low: number; since: string } | null;
  compared: Compared[];
  own_try: Record<string, number | null>;
  since: string | null;
  dividends: { ex_date: string; pay_date: string; amount: number; source: string }[];
  fund: { name: string | null; founder: string | null; category: string | null; category_label: string | null } | null;
  held: boolean;
  asset_window: boolean;
  followed: number[];
  pending: boolean;
  fetch: { ts: string; ok: boolean; message: string | null } | null;
  cpi_to: string | null;
  home: { ccy: string; cpi: string; cpi_label: string; cpi_source: string };
}

const PERIODS = ["1D", "1W", "1M", "3M", "6M", "YTD", "1Y", "3Y", "5Y"];
const CMP = ["1M", "3M", "6M", "1Y", "3Y", "5Y", "ALL"];

function label(p: string): string {
  if (p === "6M") return t("period::6M");
  if (p === "3Y") return t("period::3Y");
  return periodLabel(p);
}

function cutoff(r: Range, last: string): string {
  if (r === "ALL" || !last) return "";
  return monthsBack(last, r === "1M" ? 1 : r === "3M" ? 3 : r === "1Y" ? 12 : 60);
}

function PriceChart({ v }: { v: InstrumentView }) {
  const [range, setRange] = useState<Range>("1Y");
  const last = v.history.length ? v.history[v.history.length - 1][0] : "";
  const from = cutoff(range, last);
  const pts = from ? v.history.filter((h) => h[0] >= from) : v.history;
  const d = priceDecimals(v.price ?? pts[pts.length - 1]?.[1]);
  return (
    <>
      <RangeSwitch value={range} onChange={setRange} />
      {pts.length ? (
        <Chart
          label={t("Price history of {ticker}", { ticker: v.symbol })}
          height={280}
          option={(pal: Palette) => ({
            grid: { left: 84, right: 32, top: 16, bottom: 28 },
            tooltip: {
              trigger: "axis",
              formatter: (xs: { value: [string, number] }[]) => {
                const [dd, val] = xs[0].value;
                return `${day(dd)}<br/>${amountTip(val, v.currency, d)}`;
              },
            },
            xAxis: { type: "time", ...axisStyle(pal), axisLabel: { color: pal.muted, hideOverlap: true, formatter: (x: number) => day(iso(new Date(x))) } },
            yAxis: { type: "value", scale: true, ...axisStyle(pal), axisLabel: { color: pal.muted, formatter: amountAxis(d) } },
            series: [{ name: t("Close"), type: "line", showSymbol: false, data: pts, lineStyle: { color: pal.accent }, itemStyle: { color: pal.accent } }],
          })}
        />
      ) : (
        <p>{v.pending ? t("Its price history is being fetched; it shows here once it arrives.") : t("No price history is stored for this instrument yet.")}</p>
      )}
    </>
  );
}

function Returns({ v }: { v: InstrumentView }) {
  const rows = PERIODS.filter((p) => v.returns[p]);
  if (!rows.length) return null;
  const other = v.currency === "USD" ? "TRY" : "USD";
  const first = v.currency === "USD" ? "USD" : "TRY";
  return (
    <section class="panel">
      <h2>{t("Returns")}</h2>
      <div class="wide">
        <table data-testid="inst-returns">
          <thead>
            <tr>
              <th scope="col">{t("Period")}</th>
              <th scope="col" class="num">{t("In {ccy}", { ccy: first })}</th>
              <th scope="col" class="num">{t("In {ccy}", { ccy: other })}</th>
              <th scope="col" class="num">{t("After inflation")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((p) => {
              const r = v.returns[p]!;
              return (
                <tr key={p}>
                  <th scope="row" title={t("from {day}", { day: day(r.from) })}>{label(p)}</th>
                  <td class={signClass(r[first as "TRY" | "USD"])}>{pct(r[first as "TRY" | "USD"], 2)}</td>
                  <td class={signClass(r[other as "TRY" | "USD"])}>{pct(r[other as "TRY" | "USD"], 2)}</td>
                  <td class={signClass(r.real)}>{pct(r.real, 2)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p class="muted small">{t("After inflation: in {ccy}, measured against {cpi}.", { ccy: v.home.ccy, cpi: v.home.cpi_label })}</p>
    </section>
  );
}

function Risk({ v }: { v: InstrumentView }) {
  const r = v.risk;
  if (!r) return null;
  const d = priceDecimals(r.high);
  return (
    <section class="panel">
      <h2>{t("Risk over the last year")}</h2>
      <dl class="facts" data-testid="inst-risk">
        <dt>{t("Volatility, yearly")}</dt>
        <dd class="num">{pct(r.volatility, 1)}</dd>
        <dt>{t("Worst fall from a high")}</dt>
        <dd class={signClass(r.worst_fall)}>{pct(r.worst_fall, 1)}</dd>
        <dt>{t("52-week high")}</dt>
        <dd class="num">{num(r.high, d)} {v.currency}</dd>
        <dt>{t("52-week low")}</dt>
        <dd class="num">{num(r.low, d)} {v.currency}</dd>
      </dl>
    </section>
  );
}

function Comparison({ v }: { v: InstrumentView }) {
  const cols = CMP.filter((p) => p in v.own_try || v.compared.some((c) => p in c.rets));
  if (!cols.length) return null;
  return (
    <section class="panel">
      <h2>{t("Compared over the same periods, in {ccy}", { ccy: v.home.ccy })}</h2>
      <div class="wide">
        <table data-testid="inst-compared">
          <thead>
            <tr>
              <th scope="col">{t("Series")}</th>
              {cols.map((p) => (
                <th key={p} scope="col" class="num">{p === "ALL" ? t("Since {day}", { day: day(v.since) }) : label(p)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            <tr>
              <th scope="row">{v.symbol}</th>
              {cols.map((p) => <td key={p} class={signClass(v.own_try[p])}>{pct(v.own_try[p] ?? null, 1)}</td>)}
            </tr>
            {v.compared.map((c) => (
              <tr key={c.market + c.symbol}>
                <th scope="row">{c.label}</th>
                {cols.map((p) => <td key={p} class={signClass(c.rets[p])}>{pct(c.rets[p] ?? null, 1)}</td>)}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function Dividends({ v }: { v: InstrumentView }) {
  if (!v.dividends.length) return null;
  return (
    <section class="panel">
      <h2>{t("Dividends")}</h2>
      <table>
        <thead>
          <tr>
            <th scope="col">{t("Ex-date")}</th>
            <th scope="col">{t("Paid")}</th>
            <th scope="col" class="num">{t("Per share")}</th>
          </tr>
        </thead>
        <tbody>
          {v.dividends.map((d) => (
            <tr key={d.ex_date}>
              <td>{day(d.ex_date)}</td>
              <td>{day(d.pay_date)}</td>
              <td class="num">{num(d.amount, 4)} {v.currency}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function Follow({ v }: { v: InstrumentView }) {
  const [lists, setLists] = useState<WatchList[]>([]);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    api.get<WatchList[]>("/api/explore/lists").then(setLists, () => {});
  }, [dataVersion.value, v.followed.join(",")]);
  async function send(body: Record<string, unknown>, done: string) {
    setBusy(true);
    try {
      await api.post("/api/explore/follow", { market: v.market, symbol: v.symbol, ...body });
      dataVersion.value = dataVersion.value + "+";
      toast(done);
    } catch (e) {
      toast(message(e), "error");
    } finally {
      setBusy(false);
    }
  }
  const following = v.followed.length > 0;
  const others = lists.filter((l) => !v.followed.includes(l.id));
  return (
    <div class="follow">
      <button
        type="button"
        aria-pressed={following ? "true" : "false"}
        disabled={busy}
        onClick={() => send({ on: !following }, following ? t("{code} is no longer followed", { code: v.symbol }) : t("{code} is followed", { code: v.symbol }))}
      >
        {following ? t("Following") : t("Follow")}
      </button>
      {others.length ? (
        <label>
          {t("Add to a watch list")}{" "}
          <select
            disabled={busy}
            value=""
            onChange={(e) => {
              const id = Number((e.target as HTMLSelectElement).value);
              if (id) send({ on: true, list_id: id }, t("{code} is in {list}", { code: v.symbol, list: lists.find((l) => l.id === id)?.name ?? "" }));
            }}
          >
            <option value="">{t("Choose a list")}</option>
            {others.map((l) => (
              <option key={l.id} value={String(l.id)}>{l.name}</option>
            ))}
          </select>
        </label>
      ) : null}
    </div>
  );
}

export function Instrument({ market, symbol }: { market: string; symbol: string }) {
  const path = `/api/explore/inst/${encodeURIComponent(market)}/${encodeURIComponent(symbol)}`;
  const [v, error] = useAnswer<InstrumentView>(path, false);
  // While its history is fetched, ask again now and then.
  const [tick, setTick] = useState(0);
  const [again] = useAnswer<InstrumentView>(tick ? path + "?again=" + tick : null);
  const view = again && again.symbol === v?.symbol ? again : v;
  useEffect(() => {
    if (!view?.pending) return;
    const timer = window.setTimeout(() => setTick((n) => n + 1), 2000);
    return () => window.clearTimeout(timer);
  }, [view, tick]);
  if (error) return <p class="problem" role="alert">{error}</p>;
  if (!view) return <p role="status">{t("Loading…")}</p>;
  const d = priceDecimals(view.price);
  return (
    <div class="instrument" data-testid="instrument">
      <h1>
        {view.name || view.symbol} <span class="muted">{view.symbol}</span>
      </h1>
      <p class="muted">
        {marketLabel(view.market)}
        {view.exchange ? ` · ${view.exchange}` : ""}
        {view.fund?.founder ? ` · ${view.fund.founder}` : ""}
        {view.fund?.category_label ? ` · ${t(view.fund.category_label)}` : ""}
      </p>
      <p class="quote" data-testid="inst-price">
        {view.price !== null ? (
          <>
            <strong class="num">{num(view.price, d)} {view.currency}</strong>{" "}
            <span class={signClass(view.day_pct)}>{pct(view.day_pct, 2)}</span>{" "}
            <span class="muted small">
              {view.price_source === "history" ? t("last close of {day}", { day: day(view.price_ts) }) : day((view.price_date ?? view.price_ts ?? "").slice(0, 10))}
            </span>
          </>
        ) : (
          t("No price is known for this instrument yet.")
        )}
      </p>
      {view.pending ? <p class="muted" role="status">{t("Fetching its price history in the background…")}</p> : null}
      {!view.pending && view.fetch && !view.fetch.ok ? (
        <p class="muted small">{t("The last fetch of its history failed: {why}", { why: view.fetch.message ?? "" })}</p>
      ) : null}
      <Follow v={view} />
      {view.asset_window ? (
        <p>
          <a href={`#/asset/${view.market}/${encodeURIComponent(view.symbol)}`}>{t("Open your holding")}</a>
        </p>
      ) : null}
      <section class="panel">
        <PriceChart v={view} />
      </section>
      <Returns v={view} />
      <Risk v={view} />
      <Comparison v={view} />
      <Dividends v={view} />
    </div>
  );
}
