// The entry form: a trade, dividend or fee field by field, for a new entry
// or to change one; a change can be undone from its toast.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, toast } from "../../store";
import { DayInput, Problem } from "../../ui/controls";
import { fieldNumber, typedNumber } from "../../ui/format";
import type { Row } from "./ledger";

const MARKETS = ["TR", "US", "CR", "EB", "FN"];

interface Changed {
  id: number;
  kind: string;
  before: { kind: string; row: unknown };
}

function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

const str = (x: unknown) => (x === undefined || x === null ? "" : String(x));
const figure = (x: unknown) => (typeof x === "number" ? fieldNumber(x) : str(x));

// A Eurobond's price is stored as a fraction of par but typed as a
// percentage; the change form shows it as the add form takes it, cut to
// 12 digits so that 0.985 shows 98.5 and saves back as 0.985.
function shownPrice(row?: Row & Record<string, unknown>): unknown {
  return row?.market === "EB" && typeof row.price === "number" ? Number((row.price * 100).toPrecision(12)) : row?.price;
}

export function EntryForm({ row, onDone, onCancel }: { row?: Row & Record<string, unknown>; onDone: () => void; onCancel?: () => void }) {
  const [f, setF] = useState<Record<string, string>>(() => ({
    type: row?.type ?? "Buy",
    market: row?.market ?? "US",
    ticker: row?.ticker ?? "",
    date: row?.date ?? today(),
    qty: figure(row?.qty),
    price: figure(shownPrice(row)),
    fee: figure(row?.fee),
    gross: figure(row?.gross),
    withholding: figure(row?.withholding),
    amount: row?.type === "Fee" ? figure(Math.abs(Number(row?.amount ?? 0))) : "",
    currency: row?.currency ?? "USD",
    note: str(row?.note),
  }));
  const [error, setError] = useState<string | null>(null);
  const set = (k: string) => (e: Event) => setF((x) => ({ ...x, [k]: (e.currentTarget as HTMLInputElement).value }));
  const type = f.type;

  function body(): Record<string, unknown> {
    const b: Record<string, unknown> = { type, market: f.market, ticker: f.ticker, date: f.date, note: f.note };
    const n = typedNumber;
    if (type === "Buy" || type === "Sell") Object.assign(b, { qty: n(f.qty), price: n(f.price), fee: n(f.fee) ?? 0 });
    else if (type === "Dividend") Object.assign(b, { gross: n(f.gross), withholding: n(f.withholding) ?? 0 });
    else if (type === "Fee") Object.assign(b, { amount: n(f.amount), currency: f.currency });
    return b;
  }

  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      if (row) {
        const r = await api.put<Changed>(`/api/ledger/${row.kind}/${row.id}`, body());
        toast(t("Entry changed"), "info", async () => {
          await api.post("/api/restore", {
            kind: r.before.kind,
            row: r.before.row,
            replaces: r.kind !== r.before.kind ? { kind: r.kind, id: r.id } : null,
          });
          onDone();
        });
      } else {
        await api.post("/api/ledger", body());
        toast(t("Entry saved"));
      }
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }

  const field = (k: string, label: string, props: Record<string, unknown> = {}) => (
    <div class="field">
      <label for={`ef-${k}`}>{label}</label>
      {props.type === "date" ? (
        <DayInput id={`ef-${k}`} value={f[k]} onChange={(v) => setF((x) => ({ ...x, [k]: v }))} />
      ) : (
        <input id={`ef-${k}`} value={f[k]} onInput={set(k)} {...props} />
      )}
    </div>
  );

  return (
    <form class="entry-form" onSubmit={submit} aria-label={row ? t("Change the entry") : t("Add an entry")}>
      <div class="row">
        <div class="field">
          <label for="ef-type">{t("Type")}</label>
          <select id="ef-type" value={type} onChange={set("type")}>
            <option value="Buy">{t("Buy")}</option>
            <option value="Sell">{t("Sell")}</option>
            <option value="Dividend">{t("Dividend")}</option>
            <option value="Fee">{t("Fee")}</option>
          </select>
        </div>
        <div class="field">
          <label for="ef-market">{t("Market")}</label>
          <select id="ef-market" value={f.market} onChange={set("market")}>
            {MARKETS.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </div>
        {field("ticker", t("Code"), { autoComplete: "off" })}
        {field("date", t("Date"), { type: "date" })}
        {type === "Buy" || type === "Sell" ? (
          <>
            {field("qty", t("Quantity"), { inputMode: "decimal" })}
            {field("price", t("Price"), { inputMode: "decimal" })}
            {field("fee", t("Fee"), { inputMode: "decimal" })}
          </>
        ) : type === "Dividend" ? (
          <>
            {field("gross", t("Gross amount"), { inputMode: "decimal" })}
            {field("withholding", t("Tax withheld"), { inputMode: "decimal" })}
          </>
        ) : (
          <>
            {field("amount", t("Amount"), { inputMode: "decimal" })}
            {field("currency", t("Currency"))}
          </>
        )}
        {field("note", t("Note"))}
      </div>
      <div class="actions">
        <button type="submit" class="primary">
          {row ? t("Save the change") : t("Add the entry")}
        </button>
        {onCancel ? (
          <button type="button" onClick={onCancel}>
            {t("Cancel")}
          </button>
        ) : null}
      </div>
      <Problem id={row ? `ef-problem-${row.id}` : "ef-problem"} text={error} />
    </form>
  );
}
