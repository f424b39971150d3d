// Ledger: every dated entry, newest first, in month groups with their
// totals; filters, paging, adding by the typed line, removal with Undo,
// and the export of what the filters choose.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t, tn } from "../../i18n";
import { api, ccy, dataVersion, message, privacy, toast } from "../../store";
import { DayInput, Problem } from "../../ui/controls";
import { day, money, num, qty } from "../../ui/format";
import { meta } from "../../i18n";
import { TypedLine } from "./typed";
import { EntryForm } from "./form";
import { LabelFilter, passes, refOf } from "../labels/chips";

export interface Row {
  kind: string;
  id: number;
  date: string;
  type: string;
  market?: string;
  ticker?: string;
  qty?: number;
  price?: number;
  amount?: number;
  currency?: string;
  note?: string;
  label?: string;
  account?: string;
  amount_try?: number;
  amount_usd?: number;
}

interface Totals {
  try: number;
  usd: number;
}

interface Page {
  rows: Row[];
  total: number;
  inv_open?: { id: number; name: string; markets?: string[] }[];
  net_try?: number;
  net_usd?: number;
  months?: Record<string, Totals>;
}

const PAGE = 100;

const TYPES = ["Buy", "Sell", "Reward", "Dividend", "Fee", "Deposit", "Withdraw", "Transfer", "Exchange"];

export function typeLabel(type: string): string {
  switch (type) {
    case "Buy": return t("Buy");
    case "Sell": return t("Sell");
    case "Reward": return t("Reward");
    case "Dividend": return t("Dividend");
    case "Fee": return t("Fee");
    case "Interest": return t("Interest");
    case "Deposit": return t("Deposit");
    case "Withdraw":
    case "Withdrawal": return t("Withdrawal");
    case "Opening value": return t("Opening value");
    case "Transfer": return t("Transfer");
    case "Transfer in": return t("Transfer in");
    case "Transfer out": return t("Transfer out");
    case "Exchange": return t("Exchange");
    case "Exchange in": return t("Exchange in");
    case "Exchange out": return t("Exchange out");
    case "Rent": return t("Rent");
    case "Adjustment": return t("Adjustment");
    case "Moved to fund": return t("Moved to fund");
    case "Split": return t("Split");
    case "Moved in": return t("Moved in");
    default: return type;
  }
}

function monthName(ym: string): string {
  const [y, m] = ym.split("-").map(Number);
  const names = Array.isArray(meta().months_long) ? (meta().months_long as string[]) : null;
  const en = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
  return `${(names ?? en)[m - 1] ?? ym} ${y}`;
}

// The amount in the currency the page shows: lira or dollars, which every
// row carries at its own day's rate.
function shown(x: { try?: number; usd?: number; amount_try?: number; amount_usd?: number }): [number | undefined, string] {
  return ccy.value === "TRY" ? [x.try ?? x.amount_try, "TRY"] : [x.usd ?? x.amount_usd, "USD"];
}

function query(f: Filters, offset: number): string {
  const p = new URLSearchParams();
  p.set("offset", String(offset));
  p.set("limit", String(PAGE));
  if (f.type) p.set("type", f.type);
  if (f.q.trim()) p.set("q", f.q.trim());
  if (f.from) p.set("from", f.from);
  if (f.to) p.set("to", f.to);
  return p.toString();
}

interface Filters {
  type: string;
  q: string;
  from: string;
  to: string;
}

function unfiltered(f: Filters): boolean {
  return !f.type && !f.q.trim() && !f.from && !f.to;
}

function removePath(r: Row): string {
  return r.kind === "account" ? `/api/ledger/account/${r.id}` : `/api/ledger/${r.kind}/${r.id}`;
}

export function Ledger() {
  const [filters, setFilters] = useState<Filters>({ type: "", q: "", from: "", to: "" });
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<Page | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [bump, setBump] = useState(0);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [moveTo, setMoveTo] = useState("");
  const table = useRef<HTMLTableElement>(null);
  // The newest rows are asked for while the screen is first drawn; the
  // first layout effect takes up the answer instead of asking again.
  const early = useRef<Promise<Page> | null | undefined>(undefined);
  if (early.current === undefined)
    early.current = unfiltered(filters) ? api.get<Page>(`/api/ledger?${query(filters, offset)}&summary=0`) : null;

  // Asked before the first paint rather than after it: the screen's frame
  // is drawn while the answer travels.
  useLayoutEffect(() => {
    let live = true;
    const q = query(filters, offset);
    const show = (p: Page) => {
      if (!live) return false;
      setPage(p);
      setError(null);
      return true;
    };
    const fail = (e: unknown) => live && setError(message(e));
    const full = () => api.get<Page>(`/api/ledger?${q}`).then(show, fail);
    const first = early.current;
    early.current = null;
    if (unfiltered(filters)) {
      // Without filters the rows alone come from the newest entries, never
      // the whole ledger, so they show at once; the totals follow.
      (first ?? api.get<Page>(`/api/ledger?${q}&summary=0`)).then((p) => show(p) && full(), fail);
    } else {
      full();
    }
    return () => {
      live = false;
    };
  }, [filters, offset, bump, dataVersion.value]);

  async function remove(r: Row) {
    try {
      const gone = await api.del<{ kind: string; row: unknown }>(removePath(r));
      setBump((b) => b + 1);
      toast(t("Entry removed"), "info", async () => {
        await api.post("/api/restore", { kind: gone.kind, row: gone.row });
        setBump((b) => b + 1);
      });
    } catch (e) {
      toast(message(e), "error");
    }
  }

  function choose(key: string, on: boolean) {
    setChosen((c) => {
      const n = new Set(c);
      if (on) n.add(key);
      else n.delete(key);
      return n;
    });
  }

  const chosenRows = () =>
    (page?.rows ?? []).filter((r) => chosen.has(`${r.kind}-${r.id}`)).map((r) => ({ kind: r.kind, id: r.id }));

  async function bulkRemove() {
    try {
      const r = await api.post<{ n: number; undo: { kind: string; row: unknown }[] }>("/api/ledger/bulk", { action: "delete", rows: chosenRows() });
      setChosen(new Set());
      setBump((b) => b + 1);
      toast(tn("{n} entry removed", "{n} entries removed", r.n), "info", async () => {
        // Put back newest first, the reverse of the order removed.
        for (const u of [...r.undo].reverse()) await api.post("/api/restore", { kind: u.kind, row: u.row });
        setBump((b) => b + 1);
      });
    } catch (e) {
      toast(message(e), "error");
    }
  }

  async function bulkMove() {
    try {
      const r = await api.post<{ n: number; before: unknown[] }>("/api/ledger/bulk", { action: "move", rows: chosenRows(), account_id: Number(moveTo) });
      setChosen(new Set());
      setBump((b) => b + 1);
      toast(tn("{n} trade moved", "{n} trades moved", r.n), "info", async () => {
        await api.post("/api/ledger/bulk", { action: "unmove", before: r.before });
        setBump((b) => b + 1);
      });
    } catch (e) {
      toast(message(e), "error");
    }
  }

  // Arrow keys move between the rows' first buttons.
  function onKey(e: KeyboardEvent) {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const rows = Array.from(table.current?.querySelectorAll<HTMLElement>("tbody tr[tabindex]") ?? []);
    const i = rows.indexOf(document.activeElement as HTMLElement);
    const next = rows[e.key === "ArrowDown" ? i + 1 : Math.max(0, i - 1)];
    if (next) {
      e.preventDefault();
      next.focus();
    }
  }

  const set = (k: keyof Filters) => (e: Event) => {
    setOffset(0);
    setFilters((f) => ({ ...f, [k]: (e.currentTarget as HTMLInputElement).value }));
  };
  // A day filter applies once the text reads as a day (or is emptied).
  const setDay = (k: "from" | "to") => (v: string) => {
    if (v !== "" && !/^\d{4}-\d{2}-\d{2}$/.test(v)) return;
    setOffset(0);
    setFilters((f) => ({ ...f, [k]: v }));
  };
  // The search asks once typing pauses, not once per key: every answer
  // to an older text would be thrown away anyway.
  const [typed, setTyped] = useState("");
  useEffect(() => {
    const id = window.setTimeout(() => {
      setFilters((f) => {
        if (f.q === typed) return f;
        setOffset(0);
        return { ...f, q: typed };
      });
    }, 120);
    return () => window.clearTimeout(id);
  }, [typed]);

  const groups: [string, Row[]][] = [];
  for (const r of (page?.rows ?? []).filter((x) => passes(refOf(x as Parameters<typeof refOf>[0])))) {
    const ym = r.date.slice(0, 7);
    const last = groups[groups.length - 1];
    if (last && last[0] === ym) last[1].push(r);
    else groups.push([ym, [r]]);
  }
  const hide = privacy.value;
  const [net, netCcy] = page ? shown({ try: page.net_try, usd: page.net_usd }) : [undefined, ""];
  const exportQuery = query(filters, 0).replace(/(^|&)(offset|limit)=[^&]*/g, "").replace(/^&/, "");

  return (
    <div class="screen ledger">
      <h1>{t("Ledger")}</h1>
      <TypedLine onSaved={() => setBump((b) => b + 1)} />
      <div class="actions">
        <button type="button" aria-expanded={adding ? "true" : "false"} onClick={() => setAdding(!adding)}>
          {t("Add by form")}
        </button>
      </div>
      {adding ? (
        <EntryForm
          onDone={() => {
            setAdding(false);
            setBump((b) => b + 1);
          }}
          onCancel={() => setAdding(false)}
        />
      ) : null}
      <form class="filters row" role="search" aria-label={t("Filter the ledger")} onSubmit={(e) => e.preventDefault()}>
        <div class="field">
          <label for="ledger-q">{t("Search the ledger")}</label>
          <input id="ledger-q" type="search" value={typed} onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <div class="field">
          <label for="ledger-type">{t("Type")}</label>
          <select id="ledger-type" value={filters.type} onChange={set("type")}>
            <option value="">{t("All types")}</option>
            {TYPES.map((x) => (
              <option key={x} value={x}>
                {typeLabel(x)}
              </option>
            ))}
          </select>
        </div>
        <div class="field">
          <label for="ledger-from">{t("date::From")}</label>
          <DayInput id="ledger-from" value={filters.from} onChange={setDay("from")} />
        </div>
        <div class="field">
          <label for="ledger-to">{t("date::To")}</label>
          <DayInput id="ledger-to" value={filters.to} onChange={setDay("to")} />
        </div>
      </form>
      <LabelFilter />
      <Problem id="ledger-problem" text={error} />
      {page ? (
        <>
          <p class="summary" role="status">
            {tn("{n} entry", "{n} entries", page.total, { n: num(page.total, 0) })}
            {net !== undefined ? <> · {t("Net")}: <span class="num">{money(net, netCcy, hide)}</span></> : null}
          </p>
          {chosen.size ? (
            <div class="actions bulk" role="group" aria-label={t("Chosen entries")}>
              <span>{tn("{n} chosen", "{n} chosen", chosen.size)}</span>
              <button type="button" class="danger" onClick={bulkRemove}>
                {t("Remove the chosen entries")}
              </button>
              {page.inv_open && page.inv_open.length ? (
                <>
                  <label class="visually-hidden" for="bulk-to">
                    {t("Investment account")}
                  </label>
                  <select id="bulk-to" value={moveTo} onChange={(e) => setMoveTo((e.currentTarget as HTMLSelectElement).value)}>
                    <option value="">{t("Move to…")}</option>
                    {page.inv_open.map((a) => (
                      <option key={a.id} value={String(a.id)}>
                        {a.name}
                      </option>
                    ))}
                  </select>
                  <button type="button" disabled={!moveTo} onClick={bulkMove}>
                    {t("Move the chosen trades")}
                  </button>
                </>
              ) : null}
              <button type="button" onClick={() => setChosen(new Set())}>
                {t("Clear the choice")}
              </button>
            </div>
          ) : null}
          <div class="wide">
            <table ref={table} onKeyDown={onKey}>
              <caption class="visually-hidden">{t("Ledger entries")}</caption>
              <thead>
                <tr>
                  <th scope="col">
                    <span class="visually-hidden">{t("Choose")}</span>
                  </th>
                  <th scope="col">{t("Date")}</th>
                  <th scope="col">{t("Type")}</th>
                  <th scope="col">{t("Asset or account")}</th>
                  <th scope="col" class="num">{t("Quantity")}</th>
                  <th scope="col" class="num">{t("Price")}</th>
                  <th scope="col" class="num">{t("Amount")}</th>
                  <th scope="col" class="num">{t("Amount in {ccy}", { ccy: shown({})[1] })}</th>
                  <th scope="col">{t("Actions")}</th>
                </tr>
              </thead>
              {groups.map(([ym, rows]) => {
                const m = page.months?.[ym];
                const [mv, mc] = m ? shown(m) : [undefined, ""];
                return (
                  <tbody key={ym}>
                    <tr class="month">
                      <th scope="rowgroup" colSpan={7}>
                        {monthName(ym)}
                      </th>
                      {/* Under the column it adds up: the rows in one currency, not each in its own. */}
                      <td class="num" data-figure="month-total">{mv !== undefined ? money(mv, mc, hide) : ""}</td>
                      <td />
                    </tr>
                    {rows.map((r) => {
                      const what = r.ticker ? `${r.ticker}` : r.label || r.account || r.note || "";
                      const key = `${r.kind}-${r.id}`;
                      if (editing === key)
                        return (
                          <tr key={key}>
                            <td colSpan={9}>
                              <EntryForm
                                row={r as Row & Record<string, unknown>}
                                onDone={() => {
                                  setEditing(null);
                                  setBump((b) => b + 1);
                                }}
                                onCancel={() => setEditing(null)}
                              />
                            </td>
                          </tr>
                        );
                      return (
                        <tr key={key} tabIndex={0} data-kind={r.kind} data-id={r.id}>
                          <td>
                            {r.kind !== "action" ? (
                              <input
                                type="checkbox"
                                checked={chosen.has(key)}
                                aria-label={t("Choose {what} of {day}", { what: `${typeLabel(r.type)} ${what}`, day: day(r.date) })}
                                onChange={(e) => choose(key, (e.currentTarget as HTMLInputElement).checked)}
                              />
                            ) : null}
                          </td>
                          <td class="day">{day(r.date)}</td>
                          <td>{typeLabel(r.type)}</td>
                          <td>{r.ticker && r.market ? <a href={`#/asset/${r.market}/${encodeURIComponent(r.ticker)}`}>{what}</a> : what}</td>
                          <td class="num">{r.qty !== undefined && r.qty !== null ? qty(r.qty) : ""}</td>
                          <td class="num">{r.price !== undefined && r.price !== null ? money(r.price, r.currency ?? "", hide) : ""}</td>
                          <td class={`num ${(r.amount ?? 0) < 0 ? "loss" : ""}`}>{money(r.amount, r.currency ?? "", hide)}</td>
                          <td class={`num ${(shown(r)[0] ?? 0) < 0 ? "loss" : ""}`}>{shown(r)[0] !== undefined ? money(shown(r)[0], shown(r)[1], hide) : ""}</td>
                          <td>
                            {r.kind === "trade" || r.kind === "dividend" || r.kind === "fee" ? (
                              <button type="button" onClick={() => setEditing(key)} aria-label={t("Change {what} of {day}", { what: `${typeLabel(r.type)} ${what}`, day: day(r.date) })}>
                                {t("Change")}
                              </button>
                            ) : null}
                            {r.kind !== "action" ? (
                              <button type="button" onClick={() => remove(r)} aria-label={t("Remove {what} of {day}", { what: `${typeLabel(r.type)} ${what}`, day: day(r.date) })}>
                                {t("Remove")}
                              </button>
                            ) : null}
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                );
              })}
            </table>
          </div>
          {page.rows.length === 0 ? <p>{t("No entries yet")}</p> : null}
          <nav class="pager actions" aria-label={t("Pages")}>
            <button type="button" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - PAGE))}>
              {t("Newer")}
            </button>
            <button type="button" disabled={offset + PAGE >= page.total} onClick={() => setOffset(offset + PAGE)}>
              {t("Older")}
            </button>
            <a class="button" href={`/api/ledger/export?${exportQuery}`} download>
              {t("Export as CSV")}
            </a>
            <a class="button" href={`/api/ledger/export?${exportQuery}${exportQuery ? "&" : ""}format=xlsx`} download>
              {t("Export as a workbook")}
            </a>
          </nav>
        </>
      ) : null}
    </div>
  );
}
