// The Dashboard's cards: each draws what the Dashboard answers for it, and
// a card whose figures the program does not give stays away.
import type { ComponentChildren } from "preact";
import { useMemo } from "preact/hooks";
import { t, tn } from "../../i18n";
import { go } from "../../router";
import { Chart, amountTip, type Palette } from "../../ui/chart";
import { day, money, pct } from "../../ui/format";
import { plus, signClass } from "../holdings/marks";
import type { Side } from "../holdings/table";
import { brokerCashIn, pick, type DashboardAnswer, type Liquid, type PeriodChange } from "./data";
import type { Card } from "./layout";

export interface Extra {
  debts?: {
    total_try?: number;
    total_usd?: number;
    monthly_try?: number;
    monthly_usd?: number;
    count?: number;
    next?: { name?: string; date?: string; amount?: number; currency?: string; overdue?: boolean } | null;
    no_day?: number;
  } | null;
  goals?: unknown;
}

export interface View {
  side: Side;
  ccy: string;
  hidden: boolean;
}

export function cardTitle(c: Card): string {
  switch (c) {
    case "return": return t("Return");
    case "liquid": return t("Money at hand");
    case "month": return t("This month");
    case "fire": return t("Financial freedom");
    case "allocation": return t("Allocation");
    case "change": return t("Today's moves");
    case "attention": return t("Needs attention");
    case "coming": return t("Coming in");
    case "recent": return t("Recent entries");
    case "debts": return t("Debts");
    case "goals": return t("Goals");
  }
}

export function bucketName(id: string): string {
  switch (id) {
    case "tr": return t("BIST stocks");
    case "us": return t("US stocks");
    case "funds": return t("Funds and ETFs");
    case "eurobond": return t("Eurobond");
    case "crypto": return t("Crypto");
    case "cash": return t("Cash / deposits");
    case "metals": return t("Precious metals");
    case "retirement": return t("Retirement");
    case "property": return t("Real estate");
    default: return id;
  }
}

function periodName(k: string): string {
  switch (k) {
    case "1D": return t("Day");
    case "1W": return t("Week");
    case "1M": return t("Month");
    case "YTD": return t("Year to date");
    case "1Y": return t("One year");
    case "ALL": return t("All time");
    default: return k;
  }
}

// A change in the shown currency with its share, sign and colour.
export function Change({ c, v, label }: { c: PeriodChange | null | undefined; v: View; label: string }) {
  const a = pick(c, v.side);
  const p = c ? (v.side === "main" ? c.pct_try : c.pct_usd) : null;
  return (
    <div class="change" data-change={label}>
      <span class="label">{label}</span>
      <span class={`num ${signClass(a)}`}>{a === null ? "\u2013" : plus(money(a, v.ccy, v.hidden), a)}</span>
      <span class={`num pct ${signClass(p)}`}>{typeof p === "number" ? plus(pct(p), p) : ""}</span>
    </div>
  );
}

// Holdings without a price count as zero today and in the history alike;
// the figures they touch say so.
export function Unpriced({ d }: { d: DashboardAnswer }) {
  const n = count(d.freshness?.missing);
  if (!n) return null;
  return (
    <p class="hint" data-figure="unpriced">
      <a href="#/holdings">
        {tn(
          "{n} holding has no price: it counts as zero here, in the history and in the returns.",
          "{n} holdings have no price: they count as zero here, in the history and in the returns.",
          n,
        )}
      </a>
    </p>
  );
}

function ReturnCard({ d, v }: { d: DashboardAnswer; v: View }) {
  const periods = Object.entries(d.returns ?? {});
  return (
    <>
      <table class="compact">
        <caption class="visually-hidden">{t("Return")}</caption>
        <tbody>
          {periods.map(([k, r]) => {
            const x = pick(r, v.side);
            return (
              <tr key={k} data-period={k}>
                <th scope="row">{periodName(k)}</th>
                <td class={`num ${signClass(x)}`}>{typeof x === "number" ? plus(pct(x), x) : "\u2013"}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Unpriced d={d} />
    </>
  );
}

function partName(k: string): string {
  switch (k) {
    case "deposits": return t("Deposits");
    case "broker": return t("Cash at brokers");
    case "money_market": return t("Money market funds");
    default: return k;
  }
}

function LiquidCard({ l, v }: { l: Liquid; v: View }) {
  const parts: [string, { try?: number; usd?: number }][] = Array.isArray(l.parts)
    ? l.parts.map((p) => [p.kind ?? p.name ?? "", p])
    : Object.entries(l.parts ?? {});
  const where = Object.keys(brokerCashIn(l)).filter((b) => b !== "cash");
  return (
    <>
      <p class="figure" data-figure="liquid">{money(pick(l, v.side), v.ccy, v.hidden)}</p>
      {typeof l.share === "number" ? <p class="lead">{t("{share} of net worth", { share: pct(l.share) })}</p> : null}
      {parts.length ? (
        <table class="compact">
          <caption class="visually-hidden">{t("Money at hand")}</caption>
          <tbody>
            {parts.map(([k, p]) => (
              <tr key={k}>
                <th scope="row">{partName(k)}</th>
                <td class="num">{money(pick(p, v.side), v.ccy, v.hidden)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {where.length ? (
        <p class="hint" data-figure="broker-where">
          {t("Allocation counts cash at brokers under its market: {groups}.", { groups: where.map(bucketName).join(", ") })}
        </p>
      ) : null}
    </>
  );
}

function MonthCard({ d, v }: { d: DashboardAnswer; v: View }) {
  const w = d.stats.window_1y;
  const pace = w ? (v.side === "main" ? w.monthly_try : w.monthly_usd) : null;
  return (
    <>
      <Change c={d.stats.vs_month} v={v} label={t("Since {date}", { date: day(d.stats.vs_month?.date) })} />
      {typeof pace === "number" ? (
        <p class="lead">{t("Over the last year: {amount} a month", { amount: plus(money(pace, v.ccy, v.hidden), pace) })}</p>
      ) : null}
    </>
  );
}

// The net-worth classes the server counts under each allocation bucket; a
// class it does not name (a further currency) is money, so cash.
const CLASS_BUCKET: Record<string, string> = {
  "Precious metals": "metals",
  Eurobond: "eurobond",
  Crypto: "crypto",
  "TR Stocks": "tr",
  "US Stocks": "us",
  "Funds and ETFs": "funds",
  Retirement: "retirement",
  "Real estate": "property",
};

// Today's value by bucket, from the same net worth as the headline.
export function allocation(d: DashboardAnswer, side: Side): { id: string; value: number }[] {
  const by = new Map<string, number>();
  for (const c of d.networth.classes ?? []) {
    const x = pick(c, side);
    if (x === null) continue;
    const id = CLASS_BUCKET[c.name] ?? "cash";
    by.set(id, (by.get(id) ?? 0) + x);
  }
  return [...by.entries()]
    .filter(([, x]) => x > 0.005)
    .map(([id, value]) => ({ id, value }))
    .sort((a, b) => b.value - a.value);
}

function AllocationCard({ parts, v, broker }: { parts: { id: string; value: number }[]; v: View; broker: Record<string, { try?: number; usd?: number }> }) {
  const total = parts.reduce((s, p) => s + p.value, 0);
  // The parts are worked out on every drawing of the Dashboard: the chart is
  // set again only when what it shows changed.
  const shown = parts.map((x) => `${x.id}:${x.value}`).join();
  const option = useMemo(() => (p: Palette) => ({
    tooltip: {
      trigger: "item",
      formatter: (o: { name: string; value: number; percent: number }) => `${o.name}: ${amountTip(o.value, v.ccy)} (${pct(o.percent / 100)})`,
    },
    // The colour key: each group's name beside its colour.
    legend: { orient: "vertical", right: 0, top: "middle", textStyle: { color: p.text }, icon: "circle" },
    series: [
      {
        type: "pie",
        center: ["30%", "50%"],
        radius: ["55%", "85%"],
        avoidLabelOverlap: true,
        label: { show: false },
        itemStyle: { borderColor: p.panel, borderWidth: 2 },
        data: parts.map((x) => ({ name: bucketName(x.id), value: x.value })),
      },
    ],
  }), [shown, v.ccy]);
  return (
    <div class="allocation">
      <Chart option={option} label={t("Allocation by group")} height={200} />
      <table class="compact">
        <caption class="visually-hidden">{t("Allocation")}</caption>
        <tbody>
          {parts.map((x) => {
            // The same broker cash the money at hand counts, shown where it sits here.
            const cash = x.id !== "cash" ? pick(broker[x.id], v.side) : null;
            return (
              <tr key={x.id} data-bucket={x.id}>
                <th scope="row">
                  {bucketName(x.id)}
                  {cash ? <span class="sub" data-figure="broker-in">{t("of which cash at brokers {amount}", { amount: money(cash, v.ccy, v.hidden, 0) })}</span> : null}
                </th>
                <td class="num">{money(x.value, v.ccy, v.hidden, 0)}</td>
                <td class="num">{pct(total ? x.value / total : null)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function count(x: unknown): number {
  return Array.isArray(x) ? x.length : 0;
}

// `updated` counts the holdings whose price is within its market's age limit.
function freshness(f: NonNullable<DashboardAnswer["freshness"]>): string {
  const fresh = typeof f.updated === "number" ? f.updated : 0;
  const parts = [
    fresh ? t("{n} up to date", { n: fresh }) : "",
    count(f.stale) ? t("{n} old", { n: count(f.stale) }) : "",
    count(f.missing) ? t("{n} without a price", { n: count(f.missing) }) : "",
    count(f.manual) ? t("{n} typed by hand", { n: count(f.manual) }) : "",
  ].filter(Boolean);
  return parts.length ? parts.join(" · ") : t("No prices fetched yet");
}

function ChangeCard({ d, v }: { d: DashboardAnswer; v: View }) {
  const f = d.freshness;
  const movers = d.movers ?? [];
  return (
    <>
      {movers.length === 0 ? <p class="lead">{t("No moves today")}</p> : null}
      {movers.length ? (
        <table class="compact">
          <caption class="visually-hidden">{t("Today's moves")}</caption>
          <tbody>
            {movers.map((m) => {
              const a = pick(m, v.side);
              return (
                <tr key={`${m.market}/${m.ticker}`} class="opens" tabIndex={0} onClick={() => go("asset/" + encodeURIComponent(m.market) + "/" + encodeURIComponent(m.ticker))} onKeyDown={(e) => e.key === "Enter" && go("asset/" + encodeURIComponent(m.market) + "/" + encodeURIComponent(m.ticker))}>
                  <th scope="row">{m.label ?? m.ticker}</th>
                  <td class={`num ${signClass(m.pct)}`}>{typeof m.pct === "number" ? plus(pct(m.pct, 2), m.pct) : ""}</td>
                  <td class={`num ${signClass(a)}`}>{a === null ? "" : plus(money(a, v.ccy, v.hidden), a)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {f ? (
        <p class="hint">
          {freshness(f)}
        </p>
      ) : null}
    </>
  );
}

function AttentionCard({ items }: { items: NonNullable<DashboardAnswer["attention"]> }) {
  if (items.length === 0) return <p class="lead">{t("Nothing needs your attention")}</p>;
  return (
    <ul class="attention">
      {items.map((a, i) => (
        <li key={i} class={a.severity === "high" || a.severity === "warn" ? "warning" : undefined}>
          <strong>{a.title}</strong> {a.text}
          {a.link && a.link.startsWith("#/") ? (
            <>
              {" "}
              <a href={a.link}>{t("Open")}</a>
            </>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

function DebtsCard({ c, v }: { c: NonNullable<Extra["debts"]>; v: View }) {
  const n = c.next;
  return (
    <>
      <p class="figure loss" data-figure="debts">{money(pick(c, v.side, "total"), v.ccy, v.hidden)}</p>
      {pick(c, v.side, "monthly") !== null ? <p class="lead">{t("{amount} paid each month", { amount: money(pick(c, v.side, "monthly"), v.ccy, v.hidden) })}</p> : null}
      {n ? (
        <p class={n.overdue ? "warning" : undefined}>
          {n.overdue ? t("Overdue: {name}, {amount} on {date}", { name: n.name ?? "", amount: money(n.amount, n.currency ?? "", v.hidden), date: day(n.date) }) : t("Next: {name}, {amount} on {date}", { name: n.name ?? "", amount: money(n.amount, n.currency ?? "", v.hidden), date: day(n.date) })}
        </p>
      ) : null}
      {c.no_day ? <p class="hint">{tn("{n} debt has no payment day", "{n} debts have no payment day", c.no_day)}</p> : null}
    </>
  );
}

interface Goal {
  id?: number;
  name?: string;
  currency?: string;
  share?: number | null;
  funded?: number | null;
  value?: number | null;
  price?: number | null;
  status?: string;
  date?: string | null;
  closing?: boolean | null;
}

function GoalsCard({ g, v }: { g: unknown; v: View }) {
  const list: Goal[] = Array.isArray(g) ? g : g && typeof g === "object" && Array.isArray((g as { goals?: unknown }).goals) ? (g as { goals: Goal[] }).goals : [];
  if (list.length === 0) return null;
  return (
    <table class="compact">
      <caption class="visually-hidden">{t("Goals")}</caption>
      <tbody>
        {list.map((x, i) => {
          const share = x.share ?? x.funded ?? null;
          return (
            <tr key={x.id ?? i}>
              <th scope="row">{x.name}</th>
              <td class="num">{typeof x.value === "number" && typeof x.price === "number" ? `${money(x.value, x.currency ?? "", v.hidden, 0)} / ${money(x.price, x.currency ?? "", v.hidden, 0)}` : ""}</td>
              <td class="num">{pct(share)}</td>
              <td>{x.date ? day(x.date) : ""}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

// The body of a card, or null when its figures are not there.
export function cardBody(c: Card, d: DashboardAnswer, extra: Extra | null, v: View): ComponentChildren | null {
  switch (c) {
    case "return":
      // A period that could not be measured shows a dash; none at all, no card.
      return Object.values(d.returns ?? {}).some((r) => typeof r?.try === "number" || typeof r?.usd === "number") ? <ReturnCard d={d} v={v} /> : null;
    case "liquid":
      return d.liquid && typeof d.liquid === "object" ? <LiquidCard l={d.liquid} v={v} /> : null;
    case "month":
      return d.stats && d.stats.vs_month ? <MonthCard d={d} v={v} /> : null;
    case "allocation": {
      const parts = allocation(d, v.side);
      return parts.length ? <AllocationCard parts={parts} v={v} broker={brokerCashIn(d.liquid)} /> : null;
    }
    case "change":
      return d.movers || d.freshness ? <ChangeCard d={d} v={v} /> : null;
    case "attention":
      return Array.isArray(d.attention) ? <AttentionCard items={d.attention} /> : null;
    case "debts":
      return extra?.debts ? <DebtsCard c={extra.debts} v={v} /> : null;
    case "goals":
      return extra?.goals ? <GoalsCard g={extra.goals} v={v} /> : null;
    default:
      return null;
  }
}
