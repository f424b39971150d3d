// Holdings: every position and account with the columns the person chose,
// sorted by any column, grouped by market or by investment account, with
// totals in both currencies of the pair; and the positions sold.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { Component } from "preact";
import { t, tn } from "../../i18n";
import { api, ccy, dataVersion, message, pair, privacy, side } from "../../store";
import { go, route } from "../../router";
import { Check, Problem, Select } from "../../ui/controls";
import { money, num, pct, qty } from "../../ui/format";
import { Spark } from "./spark";
import { plus, signClass } from "./marks";
import { Sold } from "./sold";
import { LabelChips, LabelFilter, passes, picked, refOf, useLabels } from "../labels/chips";
import { WINDOW_FROM, nextSpan, pieces, scroller, visible, type Span } from "./windowing";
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
  // Set only while the table draws part of its rows: the row's place in the
  // whole table and the one height every row has.
  ix?: number;
  h?: number;
}

function open(r: HoldingRow) {
  if (r.kind === "stock" && r.market && r.ticker) go("asset/" + encodeURIComponent(r.market) + "/" + encodeURIComponent(r.ticker));
}

function Cell({ c, r, side, ccy, hidden }: { c: Column } & Omit<RowProps, "cols" | "ix" | "h">) {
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

function rowKey(r: HoldingRow): string {
  return r.kind === "stock" && !!r.market && !!r.ticker ? `${r.market}/${r.ticker}` : `acct/${r.id ?? r.label}`;
}

function RowView({ r, cols, side, ccy, hidden, ix, h }: RowProps) {
  const stock = r.kind === "stock" && !!r.market && !!r.ticker;
  return (
    <tr
      tabIndex={0}
      class={stock ? "opens" : undefined}
      data-key={rowKey(r)}
      aria-rowindex={ix}
      style={h ? { height: `${h}px` } : undefined}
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
        <LabelChips refKey={refOf(r as Parameters<typeof refOf>[0])} />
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
    return n.r !== p.r || n.cols !== p.cols || n.side !== p.side || n.ccy !== p.ccy || n.hidden !== p.hidden || n.ix !== p.ix || n.h !== p.h;
  }
  render() {
    return <RowView {...this.props} />;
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

const KEYS: Record<string, true> = { ArrowDown: true, ArrowUp: true, Home: true, End: true };

// The top and height of the part of the page's window that the table's
// scrolling box shows.
function view(table: HTMLElement): [number, number] {
  const box = scroller(table);
  const b = box?.getBoundingClientRect();
  const top = b ? Math.max(0, b.top) : 0;
  return [top, Math.max(0, (b ? Math.min(window.innerHeight, b.top + box!.clientHeight) : window.innerHeight) - top)];
}

// A focused row, by its group's place and its key: a holding shows once in
// each investment account that holds it.
interface At {
  g: number;
  key: string;
}

export function HoldingsTable({ data, chosen }: { data: HoldingsAnswer; chosen: Column[] }) {
  const [sort, setSort] = useState<Sort>({ key: "value", dir: -1 });
  const [grouping, setGrouping] = useState<Grouping>("none");
  const s = side.value;
  const code = ccy.value;
  const hidden = privacy.value;
  const p = pair.value;
  const canAccount = Array.isArray(data.by_account) && data.by_account.length > 0;
  const groupsOf = (how: Grouping): Group<HoldingRow>[] => {
    if (how === "account" && canAccount) return byAccount(data.rows, data.by_account!, data.total_try, p);
    if (how === "market") return byMarket(data.rows);
    return [{ key: "", rows: data.rows }];
  };
  const groups: Group<HoldingRow>[] = useMemo(() => groupsOf(grouping), [data, grouping, canAccount, p]);
  // The sums do not change with the order: worked out per grouping, not per sort.
  const sums = useMemo(() => new Map(groups.map((g) => [g.key, totals(g.rows)])), [groups]);
  const sorted = useMemo(() => groups.map((g) => ({ key: g.key, rows: sortRows(g.rows, sort, s, code), sum: sums.get(g.key)! })), [groups, sums, sort, s, code]);
  const all = useMemo(() => totals(data.rows), [data]);
  const width = chosen.length + 1;

  // Long tables draw only the rows near the view (see windowing.ts).
  const count = sorted.reduce((n, g) => n + g.rows.length, 0);
  const windowed = count > WINDOW_FROM;
  const [spans, setSpans] = useState<Record<string, Span>>({});
  const [rowH, setRowH] = useState(0);
  const [pin, setPin] = useState<At | null>(null);
  const tableRef = useRef<HTMLTableElement>(null);
  const want = useRef<At | null>(null);
  const state = useRef({ sorted, spans, rowH, windowed });
  state.current = { sorted, spans, rowH, windowed };

  // The focused row as the page stands before this drawing: drawing moves
  // rows, and a row moved loses the focus.
  let had: At | null = null;
  if (tableRef.current && typeof document !== "undefined") {
    const row = (document.activeElement as HTMLElement | null)?.closest?.("tr[data-key]") as HTMLTableRowElement | null;
    const body = row?.parentElement as HTMLTableSectionElement | null;
    if (row && body && tableRef.current.contains(row)) had = { g: Array.from(tableRef.current.tBodies).indexOf(body), key: row.dataset.key! };
  }
  const focusedBefore = useRef<At | null>(null);
  focusedBefore.current = had;

  const find = (at: At): HTMLElement | null => {
    const body = tableRef.current?.tBodies[at.g];
    if (!body) return null;
    for (const tr of Array.from(body.rows)) if (tr.dataset.key === at.key) return tr;
    return null;
  };

  // Works out which rows meet the view; draws again only when those drawn
  // no longer cover it.
  const update = () => {
    const table = tableRef.current;
    const st = state.current;
    if (!table || !st.windowed) return;
    let h = st.rowH;
    for (const tr of Array.from(table.querySelectorAll<HTMLElement>("tbody tr[data-key]"))) h = Math.max(h, Math.ceil(tr.getBoundingClientRect().height));
    if (h !== st.rowH) {
      setRowH(h);
      return;
    }
    if (h <= 0) return;
    // Columns only widen: each keeps the width of the widest row drawn so
    // far, rather than narrowing and widening again as rows come and go.
    for (const th of Array.from(table.tHead?.rows[0]?.cells ?? [])) {
      const w = Math.ceil(th.getBoundingClientRect().width);
      if (w > (parseFloat(th.style.minWidth) || 0)) th.style.minWidth = `${w}px`;
    }
    const [viewTop, viewH] = view(table);
    const next: Record<string, Span> = {};
    let changed = false;
    st.sorted.forEach((g, gi) => {
      const body = table.tBodies[gi];
      if (!body) return;
      const head = g.key && body.rows[0] ? body.rows[0].getBoundingClientRect().height : 0;
      const top = body.getBoundingClientRect().top + head - viewTop;
      const span = nextSpan(st.spans[g.key], visible(top, viewH, h, g.rows.length), g.rows.length);
      next[g.key] = span;
      const was = st.spans[g.key];
      if (!was || was[0] !== span[0] || was[1] !== span[1]) changed = true;
    });
    if (changed) setSpans(next);
  };

  // A new grouping: each group's rows that will meet the view, worked out
  // from the one row height before anything is drawn, so that no group
  // draws rows only to drop them again.
  const regroup = (how: Grouping) => {
    const table = tableRef.current;
    const first = table?.tBodies[0];
    if (windowed && table && first && rowH > 0) {
      const [viewTop, viewH] = view(table);
      const titleH = table.querySelector("tr.group")?.getBoundingClientRect().height ?? rowH;
      let top = first.getBoundingClientRect().top - viewTop;
      const next: Record<string, Span> = {};
      for (const g of groupsOf(how)) {
        if (g.key) top += titleH;
        next[g.key] = nextSpan(undefined, visible(top, viewH, rowH, g.rows.length), g.rows.length);
        top += g.rows.length * rowH;
      }
      setSpans(next);
    }
    setGrouping(how);
  };

  useLayoutEffect(() => {
    update();
    // A row asked for by the keyboard is in the page now: focus brings it into view.
    const w = want.current;
    if (w) {
      const el = find(w);
      if (el) {
        want.current = null;
        el.focus();
      }
    }
    // The row that had the focus keeps it when the drawing moved it.
    const f = focusedBefore.current;
    if (f && !w) {
      const el = find(f);
      if (el && document.activeElement !== el) el.focus({ preventScroll: true });
    }
  });

  useEffect(() => {
    if (!windowed) return;
    const box = scroller(tableRef.current);
    const target: HTMLElement | Window = box ?? window;
    let frame = 0;
    const later = () => {
      if (!frame) frame = requestAnimationFrame(() => {
        frame = 0;
        update();
      });
    };
    target.addEventListener("scroll", later, { passive: true });
    window.addEventListener("resize", later);
    return () => {
      target.removeEventListener("scroll", later);
      window.removeEventListener("resize", later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [windowed]);

  // Arrows, Home and End move through every row, drawn or not.
  const onKey = (e: KeyboardEvent) => {
    if (!KEYS[e.key]) return;
    const row = (e.target as HTMLElement).closest?.("tr[data-key]") as HTMLTableRowElement | null;
    const table = tableRef.current;
    if (!row || !table) return;
    const flat: At[] = [];
    sorted.forEach((g, gi) => g.rows.forEach((r) => flat.push({ g: gi, key: rowKey(r) })));
    const gi = Array.from(table.tBodies).indexOf(row.parentElement as HTMLTableSectionElement);
    const i = flat.findIndex((x) => x.g === gi && x.key === row.dataset.key);
    if (i < 0) return;
    const j = e.key === "Home" ? 0 : e.key === "End" ? flat.length - 1 : i + (e.key === "ArrowDown" ? 1 : -1);
    const to = flat[j];
    if (!to || j === i) return;
    e.preventDefault();
    const el = find(to);
    if (el) {
      el.focus();
      return;
    }
    want.current = to;
    setPin(to);
  };

  // The focused row stays in the page while the view scrolls away from it.
  const onFocusIn = (e: FocusEvent) => {
    const row = (e.target as HTMLElement).closest?.("tr[data-key]") as HTMLTableRowElement | null;
    const table = tableRef.current;
    if (!row || !table || !windowed) return;
    const at = { g: Array.from(table.tBodies).indexOf(row.parentElement as HTMLTableSectionElement), key: row.dataset.key! };
    if (!pin || pin.g !== at.g || pin.key !== at.key) setPin(at);
  };

  // Each row's place in the whole table, counted as a reader counts them:
  // the header row first, then each group's title and rows, then the totals.
  let ix = 1;
  const rowCount = 1 + sorted.reduce((n, g) => n + (g.key ? 1 : 0) + g.rows.length, 0) + 2;
  const h = windowed && rowH > 0 ? rowH : undefined;

  return (
    <>
      <div class="row tools-row">
        <Select
          label={t("Group by")}
          value={grouping}
          onChange={(v) => regroup(v as Grouping)}
          choices={[
            { value: "none", label: t("No grouping") },
            { value: "market", label: t("Market") },
            ...(canAccount ? [{ value: "account", label: t("Investment account") }] : []),
          ]}
        />
      </div>
      <div class="wide">
        <table class="holdings" ref={tableRef} onKeyDown={onKey} onFocusIn={onFocusIn} aria-rowcount={windowed ? rowCount : undefined}>
          <caption class="visually-hidden">{t("Holdings")}</caption>
          <thead>
            <tr aria-rowindex={windowed ? ix : undefined}>
              <Header k="name" sort={sort} onSort={(k) => setSort(nextSort(sort, k))} />
              {chosen.map((c) => (
                <Header key={c} k={c} sort={sort} onSort={(k) => setSort(nextSort(sort, k))} />
              ))}
            </tr>
          </thead>
          {sorted.map((g, gi) => {
            const sum = g.sum;
            const headIx = g.key ? ++ix : 0;
            const first = ix + 1;
            ix += g.rows.length;
            const key = (r: HoldingRow) => `${r.kind}/${r.market ?? ""}/${r.ticker ?? r.id ?? r.label}`;
            let body;
            if (!windowed) {
              body = g.rows.map((r) => <Row key={key(r)} r={r} cols={chosen} side={s} ccy={code} hidden={hidden} />);
            } else {
              const span = spans[g.key] ?? [0, Math.min(g.rows.length, 40)];
              const pinned = pin && pin.g === gi ? g.rows.findIndex((r) => rowKey(r) === pin.key) : -1;
              const gapH = rowH > 0 ? rowH : 40;
              // Drawn rows keyed by their place: a new order then changes the
              // texts of the rows in view rather than building new ones.
              body = pieces(g.rows.length, span, pinned).map((piece, n) =>
                "gap" in piece ? (
                  <tr key={`gap-${n}`} class="gap" aria-hidden="true">
                    <td colSpan={width} style={{ height: `${piece.gap * gapH}px`, padding: 0, border: 0 }} />
                  </tr>
                ) : (
                  <Row key={`at-${piece.at}`} r={g.rows[piece.at]} cols={chosen} side={s} ccy={code} hidden={hidden} ix={first + piece.at} h={h} />
                ),
              );
            }
            return (
              // Bodies keyed by their place: the rows already drawn are
              // given new holdings rather than built anew.
              <tbody key={gi}>
                {g.key ? (
                  <tr class="month group" aria-rowindex={windowed ? headIx : undefined}>
                    <th scope="rowgroup" colSpan={Math.max(1, width - 1)}>
                      {groupTitle(g, data.by_account)}
                    </th>
                    <td class="num">{money(s === "main" ? sum.main : sum.beside, code, hidden)}</td>
                  </tr>
                ) : null}
                {body}
              </tbody>
            );
          })}
          <tfoot>
            {(
              [
                ["main", p.main, all.main, all.day_main],
                ["beside", p.beside, all.beside, all.day_beside],
              ] as const
            ).map(([k, c, v, d], n) => (
              <tr key={k} class={k === s ? "shown" : undefined} aria-rowindex={windowed ? rowCount - 1 + n : undefined}>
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

// The answer narrowed to what the label filter passes.
function labelled(d: HoldingsAnswer): HoldingsAnswer {
  if (!picked.value.ids.length) return d;
  return {
    ...d,
    rows: d.rows.filter((r) => passes(refOf(r as Parameters<typeof refOf>[0]))),
    by_account: d.by_account?.map((g) => ({ ...g, rows: g.rows.filter((r) => passes(refOf(r))) })) ?? d.by_account,
  };
}

export function Holdings() {
  const tab = route.value[1] === "sold" ? "sold" : "held";
  // The rows' chips read the label list even when no filter is shown.
  useLabels();
  const [data, setData] = useState<HoldingsAnswer | null>(null);
  const [chosen, setChosen] = useState<Column[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [soldCount, setSoldCount] = useState<number | null>(null);
  // The Sold tab does not wait on the holdings table: its count comes with
  // its own rows, and the holdings are asked for once they are shown.
  useEffect(() => {
    if (tab !== "held") return;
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
  }, [dataVersion.value, tab]);
  const count = tab === "sold" && soldCount !== null ? soldCount : data?.sold_count;
  return (
    <div class="screen holdings" data-ready={tab === "sold" || (data && chosen) ? "1" : undefined}>
      <h1>{t("Holdings")}</h1>
      <div class="switch tabs" role="group" aria-label={t("Holdings")}>
        <button type="button" aria-pressed={tab === "held" ? "true" : "false"} onClick={() => go("holdings")}>
          {t("Held now")}
        </button>
        <button type="button" aria-pressed={tab === "sold" ? "true" : "false"} onClick={() => go("holdings/sold")}>
          {t("Sold")}
          {count ? <span class="tag">{num(count, 0)}</span> : null}
        </button>
      </div>
      <Problem id="holdings-problem" text={error} />
      {tab === "held" ? <LabelFilter /> : null}
      {tab === "sold" ? <Sold onCount={setSoldCount} /> : data && chosen ? <Current data={labelled(data)} chosen={chosen} setChosen={setChosen} /> : null}
    </div>
  );
}
