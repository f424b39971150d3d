// Property: each property's value, equity after its linked debts and
// yield; its facts; rent with raises and the rent line against the legal
// limits; costs; the house price index suggestion; linking a debt.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, privacy, toast } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Check, DayInput, Problem, Section, Select, useId } from "../../ui/controls";
import { day, money, pct } from "../../ui/format";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";

export interface PropertyRow {
  id: number;
  label: string;
  currency: string;
  kind: string;
  kind_label: string;
  bought: string | null;
  cost: number | null;
  area: string | null;
  sell_at_fire: boolean;
  value: number;
  value_try: number;
  gain: number | null;
  gain_pct: number | null;
  debts: { id: number; name: string; now: number; currency: string; now_try: number }[];
  owed_try: number;
  equity_try: number;
  counted: boolean;
  rent: number | null;
  rent_day: number | null;
  rent_12m: number;
  rent_yield: number | null;
  costs_12m: number;
  net_12m: number;
  suggest: { value: number; pct: number; since: string; area: string; index_date: string; source: string } | null;
}

interface Rent {
  id: number;
  property_id: number;
  date: string;
  amount: number;
  note: string;
  currency: string;
  into_label: string | null;
}

interface Cost {
  id: number;
  property_id: number;
  date: string;
  amount: number;
  kind: string;
  note: string;
  currency: string;
  from_label: string | null;
}

interface Answer {
  rows: PropertyRow[];
  counted: boolean;
  kinds: Record<string, string>;
  rents: Rent[];
  costs: Cost[];
  cost_kinds: Record<string, string>;
}

interface RentLine {
  line: {
    legal: boolean;
    months: { m: string; paid: number | null; line: number | null }[];
    raises: { date: string; from: number; to: number; pct: number; limit: number | null; above: boolean | null }[];
    fresh: { date: string; limit: number | null; most: number | null } | null;
    now: { m: string; paid: number | null; line: number | null; gap: number | null };
    next: { date: string; rate: number | null } | null;
    source: string;
  } | null;
  limits: { date: string; rate: number | null }[];
  legal: boolean;
}

function Field(props: { label: string; value: string; onInput: (v: string) => void; type?: "text" | "date" }) {
  const id = useId("pf");
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      {props.type === "date" ? (
        <DayInput id={id} value={props.value} onChange={props.onInput} />
      ) : (
        <input id={id} value={props.value} onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)} />
      )}
    </div>
  );
}

// Sends a change; the server's sentence shows beside the form when refused.
function useSend(): [string | null, (f: () => Promise<unknown>, done?: string) => Promise<boolean>] {
  const [error, setError] = useState<string | null>(null);
  return [
    error,
    async (f, done) => {
      try {
        await f();
        setError(null);
        if (done) toast(done);
        return true;
      } catch (e) {
        setError(message(e));
        return false;
      }
    },
  ];
}

function OpenForm({ kinds }: { kinds: Record<string, string> }) {
  const [b, setB] = useState({ name: "", currency: "TRY", value: "", kind: "home" });
  const [error, send] = useSend();
  const pid = useId("open");
  return (
    <form
      data-testid="open-property"
      onSubmit={async (e) => {
        e.preventDefault();
        if (await send(() => api.post("/api/property", b), t("Property added"))) setB({ name: "", currency: "TRY", value: "", kind: "home" });
      }}
    >
      <Field label={t("Name")} value={b.name} onInput={(v) => setB({ ...b, name: v })} />
      <Field label={t("Currency")} value={b.currency} onInput={(v) => setB({ ...b, currency: v })} />
      <Field label={t("Value")} value={b.value} onInput={(v) => setB({ ...b, value: v })} />
      <Select label={t("Kind")} value={b.kind} choices={Object.entries(kinds).map(([value, label]) => ({ value, label }))} onChange={(v) => setB({ ...b, kind: v })} />
      <button type="submit">{t("Add property")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

function Facts({ p, kinds }: { p: PropertyRow; kinds: Record<string, string> }) {
  const [f, setF] = useState({
    kind: p.kind,
    bought: p.bought ?? "",
    cost: p.cost === null ? "" : String(p.cost),
    area: p.area ?? "",
    rent: p.rent === null ? "" : String(p.rent),
    rent_day: p.rent_day === null ? "" : String(p.rent_day),
    sell_at_fire: p.sell_at_fire,
  });
  const [error, send] = useSend();
  const pid = useId("facts");
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        send(() => api.put(`/api/property/${p.id}`, f), t("Saved"));
      }}
    >
      <Select label={t("Kind")} value={f.kind} choices={Object.entries(kinds).map(([value, label]) => ({ value, label }))} onChange={(v) => setF({ ...f, kind: v })} />
      <Field label={t("Bought on")} type="date" value={f.bought} onInput={(v) => setF({ ...f, bought: v })} />
      <Field label={t("Purchase price")} value={f.cost} onInput={(v) => setF({ ...f, cost: v })} />
      <Field label={t("Area")} value={f.area} onInput={(v) => setF({ ...f, area: v })} />
      <Field label={t("Monthly rent")} value={f.rent} onInput={(v) => setF({ ...f, rent: v })} />
      <Field label={t("Rent day")} value={f.rent_day} onInput={(v) => setF({ ...f, rent_day: v })} />
      <Check label={t("Sell it at retirement")} checked={f.sell_at_fire} onChange={(v) => setF({ ...f, sell_at_fire: v })} />
      <button type="submit">{t("Save facts")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

function RentForm({ p }: { p: PropertyRow }) {
  const [b, setB] = useState({ date: "", amount: "", monthly: false, raise_from: "", raise_amount: "" });
  const [error, send] = useSend();
  const pid = useId("rent");
  return (
    <form
      data-testid="rent-form"
      onSubmit={(e) => {
        e.preventDefault();
        const raises = b.raise_from ? [{ from: b.raise_from, amount: b.raise_amount }] : [];
        send(() => api.post(`/api/property/${p.id}/rent`, { date: b.date, amount: b.amount, monthly: b.monthly, raises }), t("Rent recorded"));
      }}
    >
      <Field label={t("Date")} type="date" value={b.date} onInput={(v) => setB({ ...b, date: v })} />
      <Field label={t("Amount")} value={b.amount} onInput={(v) => setB({ ...b, amount: v })} />
      <Check label={t("Every month until today")} checked={b.monthly} onChange={(v) => setB({ ...b, monthly: v })} />
      <Field label={t("Raised from")} type="date" value={b.raise_from} onInput={(v) => setB({ ...b, raise_from: v })} />
      <Field label={t("Raised to")} value={b.raise_amount} onInput={(v) => setB({ ...b, raise_amount: v })} />
      <button type="submit">{t("Record rent")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

type Line = NonNullable<RentLine["line"]>;

// Rent received month by month as bars, the line the limits allow as a
// step, and each rent year's limit marked where the year starts.
function RentChart({ l, currency }: { l: Line; currency: string }) {
  const label = l.legal ? t("Rent received against the line the legal limits allow") : t("Rent received against the line inflation allows");
  const paidName = t("Rent received");
  const lineName = t("Rent line");
  const option = (p: Palette) => ({
    grid: { left: 72, right: 24, top: 36, bottom: 28 },
    legend: { top: 0, textStyle: { color: p.muted } },
    tooltip: {
      trigger: "axis",
      // One month's figures, named, so the reader need not match colours.
      formatter: (ps: { dataIndex: number }[]) => {
        const m = l.months[ps[0]?.dataIndex ?? 0];
        if (!m) return "";
        return (
          `<div data-month="${m.m}">${m.m}</div>` +
          `<div data-paid>${paidName}: ${amountTip(m.paid, currency)}</div>` +
          `<div data-line>${lineName}: ${amountTip(m.line, currency)}</div>`
        );
      },
    },
    xAxis: { type: "category", data: l.months.map((m) => m.m), ...axisStyle(p) },
    yAxis: { type: "value", ...axisStyle(p), axisLabel: { formatter: amountAxis(), color: p.muted } },
    series: [
      { name: paidName, type: "bar", data: l.months.map((m) => m.paid) },
      {
        name: lineName,
        type: "line",
        step: "end",
        data: l.months.map((m) => m.line),
        markLine: {
          symbol: "none",
          silent: true,
          lineStyle: { color: p.muted, type: "dashed" },
          label: { color: p.muted },
          data: l.raises
            .filter((r) => r.limit !== null)
            .map((r) => ({ xAxis: r.date.slice(0, 7), label: { formatter: pct(r.limit, 2) } })),
        },
      },
    ],
  });
  return (
    <div data-testid="rent-chart">
      <Chart option={option} label={label} height={240} />
    </div>
  );
}

function RentLineView({ p }: { p: PropertyRow }) {
  const [r] = useAnswer<RentLine>(`/api/property/${p.id}/rent-line`);
  const hide = privacy.value;
  const l = r?.line;
  if (!l) return <p>{t("No rent line yet: it needs rent in lira or dollars.")}</p>;
  return (
    <div data-testid="rent-line">
      <p>
        {l.legal ? t("Against the legal limit") : t("Against inflation")}: {l.source}
      </p>
      <p>
        {t("Latest month {m}: paid {paid}, line {line}, gap {gap}", {
          m: l.now.m,
          paid: money(l.now.paid, p.currency, hide),
          line: money(l.now.line, p.currency, hide),
          gap: pct(l.now.gap, 2),
        })}
      </p>
      <RentChart l={l} currency={p.currency} />
      {l.fresh ? (
        <p>{t("A raise is due from {date}: at most {most}", { date: day(l.fresh.date), most: money(l.fresh.most, p.currency, hide) })}</p>
      ) : null}
      {l.raises.length ? (
        <table>
          <caption>{t("Raises")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("From")}</th>
              <th scope="col" class="num">{t("Rise")}</th>
              <th scope="col" class="num">{t("Limit")}</th>
              <th scope="col">{t("Above the limit")}</th>
            </tr>
          </thead>
          <tbody>
            {l.raises.map((x) => (
              <tr key={x.date}>
                <th scope="row">{day(x.date)}</th>
                <td class="num">{pct(x.pct, 2)}</td>
                <td class="num">{pct(x.limit, 2)}</td>
                <td>{x.above === null ? "\u2013" : x.above ? t("Yes") : t("No")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {l.next ? <p>{t("Next rent year from {date}, limit {rate}", { date: day(l.next.date), rate: pct(l.next.rate, 2) })}</p> : null}
    </div>
  );
}

function CostForm({ p, kinds }: { p: PropertyRow; kinds: Record<string, string> }) {
  const [b, setB] = useState({ date: "", amount: "", kind: "repairs", note: "" });
  const [error, send] = useSend();
  const pid = useId("cost");
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        send(() => api.post(`/api/property/${p.id}/cost`, b), t("Cost recorded"));
      }}
    >
      <Field label={t("Date")} type="date" value={b.date} onInput={(v) => setB({ ...b, date: v })} />
      <Field label={t("Amount")} value={b.amount} onInput={(v) => setB({ ...b, amount: v })} />
      <Select label={t("For")} value={b.kind} choices={Object.entries(kinds).map(([value, label]) => ({ value, label }))} onChange={(v) => setB({ ...b, kind: v })} />
      <Field label={t("Note")} value={b.note} onInput={(v) => setB({ ...b, note: v })} />
      <button type="submit">{t("Record cost")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

function LinkDebt({ p }: { p: PropertyRow }) {
  const [debts] = useAnswer<{ rows?: { id: number; name: string; property_id: number | null }[] }>("/api/debts");
  const [error, send] = useSend();
  const [pick, setPick] = useState("");
  const pid = useId("link");
  const free = (debts?.rows ?? []).filter((d) => d.property_id !== p.id);
  if (!free.length) return null;
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (pick) send(() => api.put(`/api/debts/${pick}/property`, { property_id: p.id }), t("Debt linked"));
      }}
    >
      <Select label={t("Link a debt")} value={pick} choices={[{ value: "", label: t("Choose a debt") }, ...free.map((d) => ({ value: String(d.id), label: d.name }))]} onChange={setPick} />
      <button type="submit">{t("Link")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

function PropertyCard({ p, a }: { p: PropertyRow; a: Answer }) {
  const hide = privacy.value;
  const [, send] = useSend();
  const rents = a.rents.filter((r) => r.property_id === p.id);
  const costs = a.costs.filter((c) => c.property_id === p.id);
  return (
    <Section title={`${p.label} (${p.kind_label})`}>
      <dl class="figures" data-testid={`property-${p.id}`}>
        <dt>{t("Value")}</dt>
        <dd data-testid="value">{money(p.value, p.currency, hide)}</dd>
        <dt>{t("Owed on it")}</dt>
        <dd data-testid="owed">{money(p.owed_try, "TRY", hide)}</dd>
        <dt>{t("Equity")}</dt>
        <dd data-testid="equity">{money(p.equity_try, "TRY", hide)}</dd>
        <dt>{t("Rent, last 12 months")}</dt>
        <dd data-testid="rent12">{money(p.rent_12m, p.currency, hide)}</dd>
        <dt>{t("Yield")}</dt>
        <dd data-testid="yield">{pct(p.rent_yield, 2)}</dd>
        <dt>{t("Costs, last 12 months")}</dt>
        <dd>{money(p.costs_12m, p.currency, hide)}</dd>
        <dt>{t("Gain")}</dt>
        <dd>{pct(p.gain_pct, 2)}</dd>
      </dl>
      {!p.counted ? <p>{t("Real estate does not count in your net worth.")}</p> : null}
      {p.debts.length ? (
        <ul>
          {p.debts.map((d) => (
            <li key={d.id}>
              {d.name}: {money(d.now, d.currency, hide)}{" "}
              <button type="button" onClick={() => send(() => api.put(`/api/debts/${d.id}/property`, { property_id: null }), t("Debt unlinked"))}>
                {t("Unlink")}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <LinkDebt p={p} />
      {p.suggest ? (
        <p data-testid="suggest">
          {t("By the house price index of {area} ({pct} since {since}) it may be worth {value}.", {
            area: p.suggest.area,
            pct: pct(p.suggest.pct, 1),
            since: day(p.suggest.since),
            value: money(p.suggest.value, p.currency, hide, 0),
          })}{" "}
          <button type="button" onClick={() => send(() => api.put(`/api/balances/${p.id}`, { amount: p.suggest!.value, confirm: true }), t("Saved"))}>
            {t("Use this value")}
          </button>
        </p>
      ) : null}
      <details>
        <summary>{t("Facts")}</summary>
        <Facts p={p} kinds={a.kinds} />
      </details>
      <details>
        <summary>{t("Rent")}</summary>
        <RentLineView p={p} />
        <RentForm p={p} />
        {rents.length ? (
          <table>
            <caption>{t("Rent received")}</caption>
            <tbody>
              {rents.map((r) => (
                <tr key={r.id}>
                  <th scope="row">{day(r.date)}</th>
                  <td class="num">{money(r.amount, r.currency, hide)}</td>
                  <td>{r.into_label ?? ""}</td>
                  <td>
                    <button type="button" aria-label={t("Delete rent of {date}", { date: day(r.date) })} onClick={() => send(() => api.del(`/api/rent/${r.id}`), t("Deleted"))}>
                      ×
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : null}
      </details>
      <details>
        <summary>{t("Costs")}</summary>
        <CostForm p={p} kinds={a.cost_kinds} />
        {costs.length ? (
          <table>
            <caption>{t("Costs")}</caption>
            <tbody>
              {costs.map((c) => (
                <tr key={c.id}>
                  <th scope="row">{day(c.date)}</th>
                  <td>{a.cost_kinds[c.kind] ?? c.kind}</td>
                  <td class="num">{money(c.amount, c.currency, hide)}</td>
                  <td>
                    <button type="button" aria-label={t("Delete cost of {date}", { date: day(c.date) })} onClick={() => send(() => api.del(`/api/property-cost/${c.id}`), t("Deleted"))}>
                      ×
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : null}
      </details>
    </Section>
  );
}

export function Property() {
  const [a, error] = useAnswer<Answer>("/api/property");
  return (
    <div class="screen property">
      <h1>{t("Property")}</h1>
      {error ? <p role="alert">{error}</p> : null}
      {a ? (
        <>
          {a.rows.length ? null : <p>{t("No property yet. Add one below.")}</p>}
          {a.rows.map((p) => (
            <PropertyCard key={p.id} p={p} a={a} />
          ))}
          <Section title={t("Add a property")}>
            <OpenForm kinds={a.kinds} />
          </Section>
        </>
      ) : null}
    </div>
  );
}
