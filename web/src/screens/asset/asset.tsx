// The asset window: one holding, held now or sold out. Its quote and the
// day's change, the price history with the person's own trades marked, the
// position with its returns, every trade with the cost walk's running
// figures (lots and realized gain), and the dividends by year.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, pair, privacy, side, toast, type SyncState } from "../../store";
import { useAnswer } from "../../ui/answer";
import { typeLabel } from "../ledger/ledger";
import { go } from "../../router";
import { Problem } from "../../ui/controls";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, money, pct, qty, typedNumber } from "../../ui/format";
import { iso, monthsBack } from "../returns/days";
import { RangeSwitch, signClass, type Range } from "../returns/returns";
import { StakingPanel } from "./staking";
import { NoteCard, type HoldingNote } from "./note";
import { FundFee } from "../review/review";

export interface Position {
  ticker: string;
  qty: number;
  cost_basis: number;
  avg_cost: number;
  price: number | null;
  value: number;
  pl: number;
  pl_pct: number | null;
  missing_price?: boolean;
  realized: number;
  dividends: number;
  total_return: number;
  yield_on_cost?: number | null;
  yield_last_year?: number | null;
  fees?: number;
  currency?: string;
}

export interface Closed {
  ticker: string;
  realized: number;
  dividends: number;
  total_return: number;
  fees?: number;
}

export interface Quote {
  market: string;
  symbol: string;
  price: number | null;
  ts: string | null;
  source: string | null;
  manual?: number | null;
}

export interface Trade {
  kind: string;
  id: number;
  date: string;
  type: string;
  qty?: number;
  price?: number;
  fee?: number;
  amount?: number;
  currency?: string;
  qty_after?: number;
  avg_after?: number;
  realized?: number;
  inv_account?: string | null;
}

interface Mwr {
  pct: number | null;
  annual: number | null;
  method?: string | null;
  since?: string | null;
}

interface Split {
  pl?: number | null;
  price?: number | null;
  currency?: number | null;
  cost_then?: number | null;
}

export interface AssetWindow {
  market: string;
  ticker: string;
  currency: string;
  position: Position | null;
  closed: Closed | null;
  quote: Quote | null;
  transactions: Trade[];
  dividends: { year: number | null; net: number }[];
  events?: {
    date?: string;
    pay_date?: string;
    status?: string;
    pay_estimated?: boolean;
    gross?: number | null;
    net?: number | null;
    currency?: string;
  }[];
  held_in?: { id: number | null; name: string; qty: number }[];
  mwr?: Mwr | null;
  pl_split?: Record<string, Split> | Split[] | null;
  invested?: number | null;
  mwr_ccy?: Record<string, { pct: number | null; annual: number | null }>;
  then?: Record<string, number | null> | null;
  price_cagr?: number | null;
  name?: string | null;
  instrument?: string;
  price_source?: string | null;
  history: [string, number][];
  day_pct?: number | null;
}

// The first day a range shows, counted back from the last close.
function cutoff(r: Range, last: string): string {
  if (r === "ALL" || !last) return "";
  return monthsBack(last, r === "1M" ? 1 : r === "3M" ? 3 : r === "1Y" ? 12 : 60);
}

// Decimals for a price: small prices (coins, funds) need more.
export function priceDecimals(p: number | null | undefined): number {
  if (p === null || p === undefined || !Number.isFinite(p)) return 2;
  const a = Math.abs(p);
  return a === 0 || a >= 1 ? 2 : a >= 0.01 ? 4 : 6;
}

function PriceChart({ a }: { a: AssetWindow }) {
  const [range, setRange] = useState<Range>("1Y");
  const last = a.history.length ? a.history[a.history.length - 1][0] : "";
  const from = cutoff(range, last);
  const pts = from ? a.history.filter((h) => h[0] >= from) : a.history;
  const trades = a.transactions.filter((x) => x.kind === "trade" && x.price !== undefined && (!from || x.date >= from));
  const cur = a.currency;
  const bond = a.market === "EB";
  const d = priceDecimals(a.quote?.price ?? pts[pts.length - 1]?.[1]);
  const mark = (type: string) =>
    trades
      .filter((x) => (type === "Sell" ? x.type === "Sell" : x.type !== "Sell"))
      .map((x) => ({ value: [x.date, x.price], qty: x.qty, type: x.type }));
  return (
    <>
      <RangeSwitch value={range} onChange={setRange} />
      {pts.length ? (
        <Chart
          label={t("Price history of {ticker} with your trades", { ticker: a.ticker })}
          height={300}
          option={(pal: Palette) => ({
            grid: { left: 64, right: 40, top: 32, bottom: 28 },
            legend: { top: 0, textStyle: { color: pal.text } },
            tooltip: {
              trigger: "item",
              formatter: (x: { seriesName: string; value: [string, number]; data: { qty?: number; type?: string } }) => {
                const [dd, v] = x.value;
                const what = x.data && x.data.type ? `${typeLabel(x.data.type)} ${qty(x.data.qty)} · ` : "";
                return `${day(dd)}<br/>${what}${bond ? parPrice(v) : amountTip(v, cur, d)}`;
              },
            },
            xAxis: {
              type: "time",
              ...axisStyle(pal),
              // Days in the page's language rather than the chart's own month names.
              axisLabel: { color: pal.muted, hideOverlap: true, formatter: (v: number) => day(iso(new Date(v))) },
            },
            yAxis: { type: "value", scale: true, ...axisStyle(pal), axisLabel: { color: pal.muted, formatter: bond ? (v: number) => pct(v, 1) : amountAxis(d) } },
            series: [
              { name: t("Close"), type: "line", showSymbol: false, data: pts, lineStyle: { color: pal.accent }, itemStyle: { color: pal.accent } },
              { name: t("Buys"), type: "scatter", symbol: "triangle", symbolSize: 11, itemStyle: { color: pal.gain }, data: mark("Buy") },
              { name: t("Sells"), type: "scatter", symbol: "diamond", symbolSize: 11, itemStyle: { color: pal.loss }, data: mark("Sell") },
            ],
          })}
        />
      ) : (
        <p>{t("No price history is stored for this asset yet.")}</p>
      )}
    </>
  );
}

function QuoteLine({ a }: { a: AssetWindow }) {
  const q = a.quote;
  const hide = privacy.value;
  if (!q || q.price === null || q.price === undefined) return <p data-testid="quote">{t("No price is known for this asset yet.")}</p>;
  const fallback = a.price_source === "last_close" || q.source === "last_close";
  return (
    <p class="quote" data-testid="quote">
      <span class="price num">{priceText(a, q.price, a.currency, hide)}</span>{" "}
      {a.day_pct !== null && a.day_pct !== undefined ? (
        <span class={signClass(a.day_pct)} data-testid="day-pct">
          {pct(a.day_pct, 2)}
        </span>
      ) : null}{" "}
      <span class="hint">
        {fallback
          ? t("Last close of {day}: no current price is stored", { day: day(q.ts) })
          : q.source === "manual"
            ? t("Typed by hand on {day}", { day: day(q.ts) })
            : t("Price of {day}", { day: day(q.ts) })}
      </span>
    </p>
  );
}

// A bond's price is kept as a fraction of par; the person reads and types
// it as a percentage, as in the trade form.
function parPrice(p: number): string {
  return t("{p} of par", { p: pct(p, 3) });
}

// A price of this asset as the window shows it.
function priceText(a: AssetWindow, p: number, ccy: string, hide: boolean): string {
  return a.market === "EB" ? parPrice(p) : money(p, ccy, hide, priceDecimals(p));
}

// A price typed by hand, for an asset no source prices (or whose typed
// price is out of date). Fund prices only come from their source. A bond's
// price is today's point of its typed prices, typed in % of par.
function PriceForm({ a, market }: { a: AssetWindow; market: string }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  if (market === "FN") return null;
  const q = a.quote;
  const none = !q || q.price === null || q.price === undefined || !!a.position?.missing_price;
  if (!none && q?.source !== "manual") return null;
  async function save(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const typed = typedNumber(text);
      if (market === "EB")
        await api.put(`/api/bonds/${encodeURIComponent(a.ticker)}/prices`, {
          date: iso(new Date()),
          // Text that is no number goes as typed, so the server's sentence says why.
          price: typeof typed === "number" ? typed / 100 : typed,
        });
      else await api.put(`/api/quotes/${market}/${encodeURIComponent(a.ticker)}`, { price: typed });
      toast(t("Price saved"));
      setText("");
      // Asked at once, so the window shows the price without waiting for the next check.
      const s = await api.get<SyncState>("/api/sync");
      dataVersion.value = s.version && s.version !== dataVersion.value ? s.version : `${dataVersion.value}·`;
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form class="actions" onSubmit={save} aria-label={t("Type a price")}>
      <label for="asset-price">{market === "EB" ? t("Price today (% of par)") : t("Price today ({currency})", { currency: a.currency })}</label>
      <input id="asset-price" inputMode="decimal" value={text} aria-describedby="asset-price-p" onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)} />
      <button type="submit">{t("Save the price")}</button>
      <Problem id="asset-price-p" text={error} />
    </form>
  );
}

function Facts({ a }: { a: AssetWindow }) {
  const hide = privacy.value;
  const cur = a.currency;
  const p = a.position;
  const c = a.closed;
  const rows: [string, string, preact.JSX.Element][] = [];
  const cell = (v: number | null | undefined, d = 2, colour = false) => (
    <dd class={colour ? signClass(v) : "num"}>{money(v, cur, hide, d)}</dd>
  );
  const share = (v: number | null | undefined) => <dd class={signClass(v)}>{pct(v ?? null, 2)}</dd>;
  if (p) {
    rows.push(["qty", t("Quantity"), <dd class="num">{qty(p.qty)}</dd>]);
    rows.push(["avg_cost", t("Average cost"), <dd class="num">{priceText(a, p.avg_cost, cur, hide)}</dd>]);
    rows.push(["cost_basis", t("Cost"), cell(p.cost_basis)]);
    rows.push(["value", t("Value"), p.missing_price ? <dd class="num">{t("no price")}</dd> : cell(p.value)]);
    rows.push(["pl", t("Unrealized gain"), cell(p.pl, 2, true)]);
    rows.push(["pl_pct", t("Unrealized gain, %"), share(p.pl_pct)]);
  }
  const realized = p ? p.realized : c?.realized;
  const divs = p ? p.dividends : c?.dividends;
  const total = p ? p.total_return : c?.total_return;
  rows.push(["realized", t("Realized gain"), cell(realized, 2, true)]);
  rows.push(["dividends", t("Dividends received"), cell(divs)]);
  rows.push(["total_return", t("Total return"), cell(total, 2, true)]);
  if (a.invested !== undefined && a.invested !== null) rows.push(["invested", t("Invested in all"), cell(a.invested)]);
  if (a.mwr && a.mwr.pct !== null) rows.push(["mwr", t("Money-weighted return"), share(a.mwr.pct)]);
  if (a.mwr && a.mwr.annual !== null && a.mwr.annual !== undefined) rows.push(["mwr_annual", t("Money-weighted, yearly"), share(a.mwr.annual)]);
  if (a.price_cagr !== undefined && a.price_cagr !== null) rows.push(["price_cagr", t("Price growth per year"), share(a.price_cagr)]);
  if (p && p.yield_on_cost !== undefined && p.yield_on_cost !== null) rows.push(["yield_on_cost", t("Yield on cost, next 12 months"), share(p.yield_on_cost)]);
  if (p && p.yield_last_year !== undefined && p.yield_last_year !== null) rows.push(["yield_last_year", t("Yield on cost, last year"), share(p.yield_last_year)]);
  return (
    <dl class="facts" data-testid="facts">
      {rows.map(([k, label, v]) => (
        <div key={k} class="fact" data-fact={k}>
          <dt>{label}</dt>
          {v}
        </div>
      ))}
    </dl>
  );
}

// The return in each currency of the pair, and the part of the gain the
// currency's move made, where the route gives them.
function Currencies({ a }: { a: AssetWindow }) {
  const p = pair.value;
  const m = a.mwr_ccy ?? {};
  const codes = Object.keys(m);
  const split = a.pl_split;
  const splits: [string, Split][] = !split ? [] : Array.isArray(split) ? split.map((s, i) => [String((s as { ccy?: string }).ccy ?? i), s]) : Object.entries(split);
  const then = Object.entries(a.then ?? {}).filter((e): e is [string, number] => typeof e[1] === "number");
  if (!codes.length && !splits.length && !then.length) return null;
  const hide = privacy.value;
  return (
    <section class="card" aria-labelledby="asset-ccy">
      <h2 id="asset-ccy">{t("In {a} and {b}", { a: p.main, b: p.beside })}</h2>
      {codes.length ? (
        <table data-testid="mwr-ccy">
          <caption class="visually-hidden">{t("Money-weighted return by currency")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("Currency")}</th>
              <th scope="col" class="num">{t("Money-weighted return")}</th>
              <th scope="col" class="num">{t("Yearly")}</th>
            </tr>
          </thead>
          <tbody>
            {codes.map((c) => (
              <tr key={c}>
                <th scope="row">{c}</th>
                <td class={signClass(m[c]?.pct)}>{pct(m[c]?.pct ?? null, 2)}</td>
                <td class={signClass(m[c]?.annual)}>{pct(m[c]?.annual ?? null, 2)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {splits.length ? (
        <table data-testid="pl-split">
          <caption class="visually-hidden">{t("The gain split into price and currency")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("Currency")}</th>
              <th scope="col" class="num">{t("Gain")}</th>
              <th scope="col" class="num">{t("From the price")}</th>
              <th scope="col" class="num">{t("From the currency")}</th>
            </tr>
          </thead>
          <tbody>
            {splits.map(([c, s]) => (
              <tr key={c}>
                <th scope="row">{c}</th>
                <td class={signClass(s.pl)}>{money(s.pl, c, hide)}</td>
                <td class={signClass(s.price)}>{money(s.price, c, hide)}</td>
                <td class={signClass(s.currency)}>{money(s.currency, c, hide)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {then.length ? (
        <dl class="facts" data-testid="then">
          {then.map(([c, v]) => (
            <div key={c} class="fact">
              <dt>{t("Gain in {ccy} at each day's rate", { ccy: c })}</dt>
              <dd class={signClass(v)}>{money(v, c, hide)}</dd>
            </div>
          ))}
        </dl>
      ) : null}
    </section>
  );
}

function Trades({ a }: { a: AssetWindow }) {
  const hide = privacy.value;
  const trades = a.transactions;
  const main = side.value === "main";
  const p = pair.value;
  const shownCcy = main ? p.main : p.beside;
  // The column adds up to the holding's one realized gain: its sales less its fee entries.
  const realized = a.position ? a.position.realized : a.closed?.realized;
  return (
    <table data-testid="trades">
      <caption class="visually-hidden">{t("Trades of {ticker}", { ticker: a.ticker })}</caption>
      <thead>
        <tr>
          <th scope="col">{t("Date")}</th>
          <th scope="col">{t("Type")}</th>
          <th scope="col" class="num">{t("Quantity")}</th>
          <th scope="col" class="num">{t("Price")}</th>
          <th scope="col" class="num">{t("Amount")}</th>
          <th scope="col" class="num">{t("Amount in {ccy}", { ccy: shownCcy })}</th>
          <th scope="col" class="num">{t("Held after")}</th>
          <th scope="col" class="num">{t("Average cost after")}</th>
          <th scope="col" class="num">{t("Realized gain")}</th>
        </tr>
      </thead>
      <tbody>
        {trades.map((x) => {
          const other = (main ? (x as { amount_try?: number }).amount_try : (x as { amount_usd?: number }).amount_usd) ?? null;
          return (
            <tr key={`${x.kind}-${x.id}`} data-kind={x.kind} data-id={x.id}>
              <td>{day(x.date)}</td>
              <td>{typeLabel(x.type)}</td>
              <td class="num">{x.qty !== undefined && x.qty !== null ? qty(x.qty) : ""}</td>
              <td class="num">{x.price !== undefined && x.price !== null ? priceText(a, x.price, x.currency ?? a.currency, hide) : ""}</td>
              <td class={signClass(x.amount)}>{money(x.amount, x.currency ?? a.currency, hide)}</td>
              <td class={signClass(other)}>{money(other, shownCcy, hide)}</td>
              <td class="num">{x.qty_after !== undefined ? qty(x.qty_after) : ""}</td>
              <td class="num">{x.avg_after !== undefined ? priceText(a, x.avg_after, a.currency, hide) : ""}</td>
              {x.realized !== undefined && x.realized !== null && x.type === "Sell" ? (
                <td class={signClass(x.realized)} data-realized={x.realized}>{money(x.realized, a.currency, hide)}</td>
              ) : x.kind === "fee" && typeof x.amount === "number" ? (
                // A fee entry of the holding is taken off its realized gain.
                <td class={signClass(x.amount)} data-realized={x.amount}>{money(x.amount, x.currency ?? a.currency, hide)}</td>
              ) : (
                <td />
              )}
            </tr>
          );
        })}
      </tbody>
      {realized !== undefined && realized !== null ? (
        <tfoot>
          <tr>
            <th scope="row" colSpan={8}>{t("Realized gain")}</th>
            <td class={signClass(realized)} data-figure="realized">{money(realized, a.currency, hide)}</td>
          </tr>
        </tfoot>
      ) : null}
    </table>
  );
}

function Dividends({ a }: { a: AssetWindow }) {
  const hide = privacy.value;
  const cur = a.currency;
  if (!a.dividends.length) return <p>{t("No dividends recorded for this asset.")}</p>;
  const years = [...a.dividends].filter((d) => d.year !== null).reverse();
  return (
    <>
      {years.length > 1 ? (
        <Chart
          label={t("Dividends by year of {ticker}", { ticker: a.ticker })}
          height={200}
          option={(pal: Palette) => ({
            grid: { left: 64, right: 16, top: 16, bottom: 28 },
            tooltip: { trigger: "axis", valueFormatter: (v: number) => amountTip(v, cur) },
            xAxis: { type: "category", data: years.map((d) => String(d.year)), ...axisStyle(pal) },
            yAxis: { type: "value", ...axisStyle(pal), axisLabel: { color: pal.muted, formatter: amountAxis() } },
            series: [{ name: t("Dividends"), type: "bar", itemStyle: { color: pal.gain }, data: years.map((d) => d.net) }],
          })}
        />
      ) : null}
      <table data-testid="dividends">
        <caption class="visually-hidden">{t("Dividends by year of {ticker}", { ticker: a.ticker })}</caption>
        <thead>
          <tr>
            <th scope="col">{t("Year")}</th>
            <th scope="col" class="num">{t("Net dividends")}</th>
          </tr>
        </thead>
        <tbody>
          {a.dividends.map((d) => (
            <tr key={String(d.year)}>
              <th scope="row">{d.year === null ? t("Year unknown") : String(d.year)}</th>
              <td class="num">{money(d.net, cur, hide)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

function Upcoming({ a }: { a: AssetWindow }) {
  const ev = a.events ?? [];
  if (!ev.length) return null;
  const hide = privacy.value;
  return (
    <table data-testid="events">
      <caption>{t("Expected payments in the next year")}</caption>
      <thead>
        <tr>
          <th scope="col">{t("Date")}</th>
          <th scope="col">{t("Status")}</th>
          <th scope="col" class="num">{t("Gross")}</th>
          <th scope="col" class="num">{t("Net")}</th>
        </tr>
      </thead>
      <tbody>
        {ev.map((e, i) => (
          <tr key={i}>
            <td>
              {day(e.pay_date ?? e.date ?? "")}
              {e.pay_estimated ? <span title={t("The pay date is a guess")}> ≈</span> : null}
            </td>
            <td>{e.status === "estimated" ? t("Estimated") : t("Declared")}</td>
            <td class="num">{money(e.gross ?? null, e.currency ?? a.currency, hide)}</td>
            <td class="num">{money(e.net ?? null, e.currency ?? a.currency, hide)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function Asset({ market, ticker }: { market?: string; ticker?: string }) {
  const valid = !!market && !!ticker && /^(TR|US|CR|EB|FN)$/.test(market) && /^[\w.\-]+$/.test(ticker);
  const [a, error] = useAnswer<AssetWindow>(valid ? `/api/asset/${market}/${encodeURIComponent(ticker!)}` : null, false);

  const title = a ? (a.name ? `${a.ticker} · ${a.name}` : a.ticker) : ticker ?? "";
  return (
    <div class="screen asset">
      <p>
        <a
          href="#/"
          onClick={(e) => {
            e.preventDefault();
            history.length > 1 ? history.back() : go("");
          }}
        >
          {t("Back")}
        </a>
      </p>
      <h1>
        {title} {market ? <span class="tag">{market}</span> : null}
      </h1>
      {!valid ? <p role="alert">{t("Unknown asset")}</p> : null}
      <Problem id="asset-problem" text={error} />
      {a ? (
        <>
          <QuoteLine a={a} />
          <PriceForm a={a} market={market!} />
          {a.held_in && a.held_in.length ? (
            <p class="hint" data-testid="held-in">
              {t("Held in")}: {a.held_in.map((h) => `${h.name} (${qty(h.qty)})`).join(", ")}
            </p>
          ) : null}
          <section class="card" aria-labelledby="asset-chart">
            <h2 id="asset-chart">{t("Price history")}</h2>
            <PriceChart a={a} />
          </section>
          <section class="card" aria-labelledby="asset-position">
            <h2 id="asset-position">{a.position ? t("Position") : t("Sold out")}</h2>
            <Facts a={a} />
          </section>
          <Currencies a={a} />
          <section class="card" aria-labelledby="asset-trades">
            <h2 id="asset-trades">{t("Trades and lots")}</h2>
            <Trades a={a} />
          </section>
          <section class="card" aria-labelledby="asset-divs">
            <h2 id="asset-divs">{t("Dividends by year")}</h2>
            <Dividends a={a} />
            <Upcoming a={a} />
          </section>
          {market === "CR" ? <StakingPanel ticker={a.ticker} /> : null}
          {market === "FN" ? (
            <section class="card" aria-labelledby="asset-fee">
              <h2 id="asset-fee">{t("What the fund costs a year")}</h2>
              <FundFee ticker={a.ticker} fee={(a as { fund_fee?: number | null }).fund_fee ?? null} cell={false} />
            </section>
          ) : null}
          <NoteCard market={market!} ticker={a.ticker} note={(a as { note?: HoldingNote | null }).note} />
        </>
      ) : null}
    </div>
  );
}

// The address of an asset's window, for links from other screens.
export function assetHref(market: string, ticker: string): string {
  return `#/asset/${encodeURIComponent(market)}/${encodeURIComponent(ticker)}`;
}
