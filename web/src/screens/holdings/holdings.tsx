// Holdings: every position and account with the columns the person chose,
// sorted by any column, grouped by market or by investment account, with
// totals in both currencies of the pair; and the positions sold.
import { useEffect, useMemo, useState } from "preact/hooks";
import { Component } from "preact";
import { t, tn } from "../../i18n";
import { api, ccy, dataVersion, message, pair, privacy, side } from "../../store";
import { go, route } from "../../router";
import { Check, Problem, Select } from "../../ui/controls";
import { money, num, pct, qty } from "../../ui/format";
import { Spark } from "./spark";
import { plus, signClass } from "./marks";
import { Sold } from "./sold";
import {
  COLUMNS,
  FIXED,
  byAccount,
  byMarket,
  c90,
  columns,
  dayAmount,
  name,
  nextSort,
  profit,
  sortRows,
  totals,
  unpriced,
  value,
  type Column,
  type Group,
  type HoldingRow,
  type HoldingsAnswer,
  type Side,
  type Sort,
  type SortKey,
} from "./table";

export function columnLabel(c: SortKey): string {
  switch (c) {
    case "name": return t("Holding");
    case "qty": return t("Quantity");
    case "avg_cost": return t("Average cost");
    case "price": return t("Price");
    case "value": return t("Value");
    case "weight": return t("Weight");
    case "day": return t("Today");
    case "pl": return t("Profit");
    case "total": return t("Total return");
    case "c90": return t("90 days");
  }
}

export function marketLabel(m: string): string {
  switch (m) {
    case "TR": return t("Borsa Istanbul");
    case "US": return t("US markets");
    case "CR": return t("Crypto");
    case "EB": return t("Eurobonds");
    case "FN": return t("Funds");
    case "ACCOUNTS": return t("Accounts");
    default: return m;
  }
}

interface RowProps {
  r: HoldingRow;
  cols: Column[];
  side: Side;
  ccy: string;
  hidden: boolean;
}

function open(r: HoldingRow) {
  if (r.kind === "stock" && r.market && r.ticker) go("asset/" + encodeURIComponent(r.market) + "/" + encodeURIComponent(r.ticker));
}

function Cell({ c, r, side, ccy, hidden }: { c: Column } & Omit<RowProps, "cols">) {
  const stock = r.kind === "stock";
  const cur = r.currency ?? "";
  switch (c) {
    case "qty":
      return (
        <td class="num" data-col="qty">
          {stock ? (hidden ? "\u2022\u2022\u2022\u2022" : qty(r.qty)) : money(r.value_native, cur, hidden)}
        </td>
      );
    case "avg_cost":
      return <td class="num" data-col="avg_cost">{stock && typeof r.avg_cost === "number" ? money(r.avg_cost, cur, hidden) : ""}</td>;
    case "price":
      return (
        <td class="num" data-col="price">
          {!stock ? "" : unpriced(r) ? <span class="tag unpriced">{t("No price")}</span> : money(r.price, cur, hidden, (r.price ?? 0) < 1 ? 4 : 2)}
        </td>
      );
    case "value": {
      const v = value(r, side);
      return <td class={`num ${v !== null && v < 0 ? "loss" : ""}`} data-col="value">{money(v, ccy, hidden)}</td>;
    }
    case "weight":
      return <td class="num" data-col="weight">{pct(r.weight)}</td>;
    case "day": {
      const d = r.day_pct;
      if (typeof d !== "number") return <td class="num" data-col="day" />;
      const a = dayAmount(r, side);
      return (
        <td class={`num ${signClass(d)}`} data-col="day">
          {plus(pct(d, 2), d)}
          {a !== null ? <span class="sub">{plus(money(a, ccy, hidden), a)}</span> : null}
        </td>
      );
    }
    case "pl":
    case "total": {
      const p = profit(r, ccy, c);
      if (p.amount === null) return <td class="num" data-col={c} />;
      return (
        <td class={`num ${signClass(p.amount)}`} data-col={c}>
          {plus(money(p.amount, p.ccy, hidden), p.amount)}
          {p.pct !== null ? <span class="sub">{plus(pct(p.pct), p.pct)}</span> : null}
        </td>
      );
    }
    case "c90": {
      const ch = c90(r);
      return (
        <td class={`num ${signClass(ch)}`} data-col="c90">
          {r.spark && r.spark.length > 1 ? <Spark values={r.spark} label={t("Price over 90 days: {change}", { change: plus(pct(ch), ch) })} /> : null}
          {ch !== null ? <span class="sub">{plus(pct(ch), ch)}</span> : null}
        </td>
      );
    }
  }
}

function RowView({ r, cols, side, ccy, hidden }: RowProps) {
  const stock = r.kind === "stock" && !!r.market && !!r.ticker;
  return (
    <tr
      tabIndex={0}
      class={stock ? "opens" : undefined}
      data-key={stock ? `${r.market}/${r.ticker}` : `acct/${r.id ?? r.label}`}
      aria-label={stock ? t("{name}: opens its window", { name: name(r) }) : undefined}
      onClick={() => open(r)}
      onKeyDown={(e) => {
        if (e.key === "Enter") open(r);
      }}
    >
      <th scope="row">
        <span class="name">{name(r)}</span>
        {r.kind === "stock" && r.market ? <span class="tag">{r.market}</span> : null}
        {unpriced(r) ? <span class="tag unpriced">{t("Unpriced")}</span> : null}
        {r.manual ? <span class="tag">{t("Typed price")}</span> : null}
      </th>
      {cols.map((c) => (
        <Cell key={c} c={c} r={r} side={side} ccy={ccy} hidden={hidden} />
      ))}
    </tr>
  );
}

// One row, drawn again only when its own figures or the shown currency
// change, so that sorting moves rows rather than drawing them anew. (Not the
// compat layer's memo: that layer changes how every input's change event
// works.)
class Row extends Component<RowProps> {
  shouldComponentUpdate(n: RowProps) {
    const p = this.props;
    return n.r !== p.r || n.cols !== p.cols || n.side !== p.side || n.ccy !== p.ccy || n.hidden !== p.hidden;
  }
  render() {
    return <RowView {...this.props} />;
  }
}

// Up and down arrows move between rows, as in every table of the page.
function arrows(e: KeyboardEvent) {
  if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
  const row = (e.target as HTMLElement).closest("tr");
  if (!row) return;
  const all = Array.from(row.closest("table")!.querySelectorAll<HTMLElement>("tbody tr[tabindex]"));
  const i = all.indexOf(row as HTMLElement);
  const next = all[i + (e.key === "ArrowDown" ? 1 : -1)];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

function Header({ k, sort, onSort }: { k: SortKey; sort: Sort; onSort: (k: SortKey) => void }) {
  const on = sort.key === k;
  return (
    <th scope="col" class={k === "name" ? "" : "num"} aria-sort={on ? (sort.dir === 1 ? "ascending" : "descending") : undefined}>
      <button type="button" class="sort" onClick={() => onSort(k)}>
        {columnLabel(k)}
        <span aria-hidden="true">{on ? (sort.dir === 1 ? " \u25b2" : " \u25bc") : ""}</span>
      </button>
    </th>
  );
}

type Grouping = "none" | "market" | "account";

function groupTitle(g: Group<HoldingRow>, accounts: HoldingsAnswer["by_account"]): string {
  if (g.key.startsWith("acct:")) {
    const a = accounts?.find((x) => `acct:${x.id ?? ""}:${x.name}` === g.key);
    return a?.name ?? g.key;
  }
  return g.key === "ACCOUNTS" ? t("Accounts") : marketLabel(g.key);
}

function ColumnChoice({ chosen, onSaved }: { chosen: Column[]; onSaved: (c: Column[]) => void }) {
  const [error, setError] = useState<string | null>(null);
  async function toggle(c: Column, on: boolean) {
    const next = on ? COLUMNS.filter((x) => x === c || chosen.includes(x)) : chosen.filter((x) => x !== c);
    setError(null);
    try {
      await api.put("/api/settings/holdings_columns", { value: next });
      onSaved(next);
    } catch (e) {
      setError(message(e));
    }
  }
  return (
    <fieldset class="columns">
      <legend>{t("Columns")}</legend>
      {COLUMNS.map((c) =>
        FIXED.includes(c) ? null : <Check key={c} label={columnLabel(c)} checked={chosen.includes(c)} onChange={(on) => toggle(c, on)} />,
      )}
      <p class="hint">{t("Quantity and Value always show")}</p>
      <Problem id="columns-problem" text={error} />
    </fieldset>
  );
}

export function HoldingsTable({ data, chosen }: { data: HoldingsAnswer; chosen: Column[] }) {
  const [sort, setSort] = useState<Sort>({ key: "value", dir: -1 });
  const [grouping, setGrouping] = useState<Grouping>("none");
  const s = side.value;
  const code = ccy.value;
  const hidden = privacy.value;
  const p = pair.value;
  const canAccount = Array.isArray(data.by_account) && data.by_account.length > 0;
  const groups: Group<HoldingRow>[] = useMemo(() => {
    if (grouping === "account" && canAccount) return byAccount(data.rows, data.by_account!, data.total_try, p);
    if (grouping === "market") return byMarket(data.rows);
    return [{ key: "", rows: data.rows }];
  }, [data, grouping, canAccount, p]);
  // The sums do not change with the order: worked out per grouping, not per sort.
  const sums = useMemo(() => new Map(groups.map((g) => [g.key, totals(g.rows)])), [groups]);
  const sorted = useMemo(() => groups.map((g) => ({ key: g.key, rows: sortRows(g.rows, sort, s, code), sum: sums.get(g.key)! })), [groups, sums, sort, s, code]);
  const all = useMemo(() => totals(data.rows), [data]);
  const width = chosen.length + 1;
  return (
    <>
      <div class="row tools-row">
        <Select
          label={t("Group by")}
          value={grouping}
          onChange={(v) => setGrouping(v as Grouping)}
          choices={[
            { value: "none", label: t("No grouping") },
            { value: "market", label: t("Market") },
            ...(canAccount ? [{ value: "account", label: t("Investment account") }] : []),
          ]}
        />
      </div>
      <div class="wide">
        <table class="holdings" onKeyDown={arrows}>
          <caption class="visually-hidden">{t("Holdings")}</caption>
          <thead>
            <tr>
              <Header k="name" sort={sort} onSort={(k) => setSort(nextSort(sort, k))} />
              {chosen.map((c) => (
                <Header key={c} k={c} sort={sort} onSort={(k) => setSort(nextSort(sort, k))} />
              ))}
            </tr>
          </thead>
          {sorted.map((g) => {
            const sum = g.sum;
            return (
              <tbody key={g.key || "all"}>
                {g.key ? (
                  <tr class="month group">
                    <th scope="rowgroup" colSpan={Math.max(1, width - 1)}>
                      {groupTitle(g, data.by_account)}
                    </th>
                    <td class="num">{money(s === "main" ? sum.main : sum.beside, code, hidden)}</td>
                  </tr>
                ) : null}
                {g.rows.map((r) => (
                  <Row key={`${r.kind}/${r.market ?? ""}/${r.ticker ?? r.id ?? r.label}`} r={r} cols={chosen} side={s} ccy={code} hidden={hidden} />
                ))}
              </tbody>
            );
          })}
          <tfoot>
            {(
              [
                ["main", p.main, all.main, all.day_main],
                ["beside", p.beside, all.beside, all.day_beside],
              ] as const
            ).map(([k, c, v, d]) => (
              <tr key={k} class={k === s ? "shown" : undefined}>
                <th scope="row">{t("Total in {currency}", { currency: c })}</th>
                {chosen.map((col) => (
                  <td key={col} class={`num ${col === "day" ? signClass(d) : ""}`} data-total={col === "value" ? k : col === "day" ? `day-${k}` : undefined}>
                    {col === "value" ? money(v, c, hidden) : col === "day" ? plus(money(d, c, hidden), d) : ""}
                  </td>
                ))}
              </tr>
            ))}
          </tfoot>
        </table>
      </div>
    </>
  );
}

function Current({ data, chosen, setChosen }: { data: HoldingsAnswer; chosen: Column[]; setChosen: (c: Column[]) => void }) {
  const [choosing, setChoosing] = useState(false);
  const unpricedCount = data.rows.filter(unpriced).length;
  return (
    <>
      <div class="actions">
        <button type="button" aria-expanded={choosing ? "true" : "false"} onClick={() => setChoosing(!choosing)}>
          {t("Choose columns")}
        </button>
      </div>
      {choosing ? <ColumnChoice chosen={chosen} onSaved={setChosen} /> : null}
      {unpricedCount > 0 ? (
        <p class="hint" role="note">
          {tn(
            "{n} holding has no price yet: its value counts as zero until a price is typed or fetched.",
            "{n} holdings have no price yet: their value counts as zero until a price is typed or fetched.",
            unpricedCount,
          )}
        </p>
      ) : null}
      {data.rows.length === 0 ? <p>{t("Nothing held yet")}</p> : <HoldingsTable data={data} chosen={chosen} />}
    </>
  );
}

export function Holdings() {
  const tab = route.value[1] === "sold" ? "sold" : "held";
  const [data, setData] = useState<HoldingsAnswer | null>(null);
  const [chosen, setChosen] = useState<Column[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all([api.get<HoldingsAnswer>("/api/holdings"), api.get<{ holdings_columns?: unknown }>("/api/settings")]).then(
      ([h, st]) => {
        if (!live) return;
        setData(h);
        setChosen(columns(st.holdings_columns));
        setError(null);
      },
      (e) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [dataVersion.value]);
  return (
    <div class="screen holdings" data-ready={data && chosen ? "1" : undefined}>
      <h1>{t("Holdings")}</h1>
      <div class="switch tabs" role="group" aria-label={t("Holdings")}>
        <button type="button" aria-pressed={tab === "held" ? "true" : "false"} onClick={() => go("holdings")}>
          {t("Held now")}
        </button>
        <button type="button" aria-pressed={tab === "sold" ? "true" : "false"} onClick={() => go("holdings/sold")}>
          {t("Sold")}
          {data && data.sold_count ? <span class="tag">{num(data.sold_count, 0)}</span> : null}
        </button>
      </div>
      <Problem id="holdings-problem" text={error} />
      {tab === "sold" ? <Sold /> : data && chosen ? <Current data={data} chosen={chosen} setChosen={setChosen} /> : null}
    </div>
  );
}
