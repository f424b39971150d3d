// Import: choose a file, match its columns when its headings are not known,
// look at the preview (rows, problems, accounts it would open), then write it.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { go } from "../../router";
import { api, message, toast } from "../../store";
import { Problem, useId } from "../../ui/controls";
import { day, num, qty } from "../../ui/format";

const FIELDS = ["date", "type", "market", "ticker", "quantity", "price", "fee", "amount", "withholding", "currency", "note", "account"] as const;

function fieldLabel(f: string): string {
  const labels: Record<string, string> = {
    date: t("Date"),
    type: t("Type"),
    market: t("Market"),
    ticker: t("Ticker"),
    quantity: t("Quantity"),
    price: t("Price"),
    fee: t("Fee"),
    amount: t("Amount"),
    withholding: t("Withholding"),
    currency: t("Currency"),
    note: t("Note"),
    account: t("Account"),
  };
  return labels[f] ?? f;
}

interface FileColumn {
  i: number;
  header: string;
  field: string | null;
  samples: string[];
}

interface Entry {
  type?: string;
  date?: string;
  market?: string;
  ticker?: string;
  name?: string;
  qty?: number;
  price?: number;
  amount?: number;
  gross?: number;
  units?: number;
  acct?: boolean;
}

interface Row {
  line: number;
  status: "ok" | "duplicate" | "error";
  error: string | null;
  entry: Entry | null;
  raw_date: string | null;
}

interface Preview {
  needs_columns?: boolean;
  message?: string;
  file_columns: FileColumn[];
  accounts: string[];
  total?: number;
  ok?: number;
  duplicates?: number;
  errors?: number;
  by_type?: Record<string, number>;
  first?: string | null;
  last?: string | null;
  rows?: Row[];
  unchecked?: string[];
  problems?: { line: number; error: string }[];
  new_accounts?: string[];
  examples?: number;
}

interface Result {
  imported: number;
  duplicates: number;
  errors: number;
  backup: string | null;
}

function statusLabel(s: Row["status"]): string {
  return s === "ok" ? t("New") : s === "duplicate" ? t("Already in the ledger") : t("Problem");
}

function amountOf(e: Entry): string {
  if (e.amount != null) return num(e.amount);
  if (e.gross != null) return num(e.gross);
  if (e.qty != null && e.price != null) return num(e.qty * e.price);
  return "";
}

export function Import() {
  const [file, setFile] = useState<{ name: string; data: ArrayBuffer } | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [mapping, setMapping] = useState<Record<string, number | string>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The mapping the shown preview was read with; the commit sends the same.
  const [readWith, setReadWith] = useState<Record<string, number | string>>({});
  const inputId = useId("import-file");

  function target(path: string, name: string, map: Record<string, number | string>): string {
    const q = new URLSearchParams({ name });
    if (Object.keys(map).length) q.set("map", JSON.stringify(map));
    return `${path}?${q.toString()}`;
  }

  async function read(f: { name: string; data: ArrayBuffer }, map: Record<string, number | string>) {
    setBusy(true);
    setError(null);
    setReadWith(map);
    try {
      const p = await api.upload<Preview>(target("/api/tx-import/preview", f.name, map), f.data);
      setPreview(p);
      if (p.needs_columns) {
        const m: Record<string, number | string> = {};
        for (const c of p.file_columns) if (c.field) m[c.field] = c.i;
        for (const k of ["market", "account"]) if (typeof map[k] === "string") m[k] = map[k];
        setMapping(m);
      }
    } catch (e) {
      setPreview(null);
      setError(message(e));
    } finally {
      setBusy(false);
    }
  }

  async function choose(input: HTMLInputElement) {
    const f = input.files?.[0];
    if (!f) return;
    const chosen = { name: f.name, data: await f.arrayBuffer() };
    setFile(chosen);
    setMapping({});
    await read(chosen, {});
  }

  async function write() {
    if (!file) return;
    setBusy(true);
    setError(null);
    try {
      const r = await api.upload<Result>(target("/api/tx-import/commit", file.name, readWith), file.data);
      toast(t("Imported {n} entries", { n: r.imported }));
      setFile(null);
      setPreview(null);
      go("ledger");
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  }


  function columnOf(i: number): string {
    for (const [k, v] of Object.entries(mapping)) if (v === i) return k;
    return "";
  }
  function setColumn(i: number, field: string) {
    const m: Record<string, number | string> = {};
    for (const [k, v] of Object.entries(mapping)) if (v !== i && k !== field) m[k] = v;
    if (field) m[field] = i;
    setMapping(m);
  }
  function setWord(key: "market" | "account", v: string) {
    const m = { ...mapping };
    if (v.trim()) m[key] = v;
    else delete m[key];
    setMapping(m);
  }

  const p = preview;
  return (
    <section class="import">
      <h1>{t("Import transactions")}</h1>
      <p>{t("Bring past transactions in from a CSV or Excel file. Nothing is written until you confirm the preview.")}</p>
      <div class="actions">
        <label class="button" for={inputId}>
          {t("Choose a file")}
        </label>
        <input
          id={inputId}
          class="visually-hidden"
          type="file"
          accept=".csv,.txt,.xlsx,.xlsm"
          onChange={(e) => choose(e.currentTarget as HTMLInputElement)}
        />
        <a class="button" href="/api/tx-template" download>
          {t("Template (CSV)")}
        </a>
        <a class="button" href="/api/tx-template?format=xlsx" download>
          {t("Template (Excel)")}
        </a>
      </div>
      {file ? <p class="file">{t("File: {name}", { name: file.name })}</p> : null}
      {busy ? <p class="waiting">{t("Reading…")}</p> : null}
      <Problem id="import-problem" text={error} />

      {p?.needs_columns ? (
        <div class="columns">
          <p role="status">{p.message}</p>
          <table>
            <caption>{t("Match the file's columns")}</caption>
            <thead>
              <tr>
                <th scope="col">{t("Column")}</th>
                <th scope="col">{t("First values")}</th>
                <th scope="col">{t("Read as")}</th>
              </tr>
            </thead>
            <tbody>
              {p.file_columns.map((c) => (
                <tr key={c.i}>
                  <th scope="row">{c.header || t("Column {n}", { n: c.i + 1 })}</th>
                  <td>{c.samples.join(", ")}</td>
                  <td>
                    <select
                      aria-label={t("Read column {name} as", { name: c.header || String(c.i + 1) })}
                      value={columnOf(c.i)}
                      onChange={(e) => setColumn(c.i, (e.currentTarget as HTMLSelectElement).value)}
                    >
                      <option value="">{t("Not used")}</option>
                      {FIELDS.map((f) => (
                        <option key={f} value={f}>
                          {fieldLabel(f)}
                        </option>
                      ))}
                    </select>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <div class="field">
            <label for="import-market">{t("Market for every row (optional)")}</label>
            <input
              id="import-market"
              value={typeof mapping.market === "string" ? mapping.market : ""}
              placeholder="TR, US"
              onInput={(e) => setWord("market", (e.currentTarget as HTMLInputElement).value)}
            />
          </div>
          <div class="field">
            <label for="import-account">{t("Investment account for every row (optional)")}</label>
            <input
              id="import-account"
              list="import-accounts"
              value={typeof mapping.account === "string" ? mapping.account : ""}
              onInput={(e) => setWord("account", (e.currentTarget as HTMLInputElement).value)}
            />
            <datalist id="import-accounts">
              {p.accounts.map((a) => (
                <option key={a} value={a} />
              ))}
            </datalist>
          </div>
          <button
            type="button"
            disabled={busy || !file}
            onClick={() => {
              if (file) read(file, mapping);
            }}
          >
            {t("Read the file again")}
          </button>
        </div>
      ) : null}

      {p && !p.needs_columns ? (
        <div class="preview">
          <dl class="counts">
            <div>
              <dt>{t("Rows read")}</dt>
              <dd class="num">{p.total}</dd>
            </div>
            <div>
              <dt>{t("New")}</dt>
              <dd class="num">{p.ok}</dd>
            </div>
            <div>
              <dt>{t("Already in the ledger")}</dt>
              <dd class="num">{p.duplicates}</dd>
            </div>
            <div>
              <dt>{t("Problems")}</dt>
              <dd class="num">{p.errors}</dd>
            </div>
          </dl>
          {p.first ? <p>{t("From {first} to {last}", { first: day(p.first), last: day(p.last ?? p.first) })}</p> : null}
          {p.new_accounts?.length ? (
            <p class="new-accounts">{t("These accounts would be opened: {names}", { names: p.new_accounts.join(", ") })}</p>
          ) : null}
          {p.unchecked?.length ? (
            <p>{t("Not checked with a price source: {codes}", { codes: p.unchecked.join(", ") })}</p>
          ) : null}
          {p.problems?.length ? (
            <div class="problems">
              <h2>{t("Rows that will not be imported")}</h2>
              <ul>
                {p.problems.map((x) => (
                  <li key={x.line}>{t("Row {line}: {error}", { line: x.line, error: x.error })}</li>
                ))}
              </ul>
            </div>
          ) : null}
          <div class="wide" tabIndex={0}>
            <table>
              <caption>{t("What the file holds")}</caption>
              <thead>
                <tr>
                  <th scope="col" class="num">{t("Row")}</th>
                  <th scope="col">{t("Status")}</th>
                  <th scope="col">{t("Date")}</th>
                  <th scope="col">{t("Type")}</th>
                  <th scope="col">{t("Asset or account")}</th>
                  <th scope="col" class="num">{t("Quantity")}</th>
                  <th scope="col" class="num">{t("Amount")}</th>
                </tr>
              </thead>
              <tbody>
                {(p.rows ?? []).map((r) => (
                  <tr key={r.line} class={`status-${r.status}`}>
                    <td class="num">{r.line}</td>
                    <td>{r.status === "error" && r.error ? `${statusLabel(r.status)}: ${r.error}` : statusLabel(r.status)}</td>
                    <td>{r.entry?.date ? day(r.entry.date) : r.raw_date ?? ""}</td>
                    <td>{r.entry?.type ? t(r.entry.type) : ""}</td>
                    <td>{r.entry ? (r.entry.acct ? r.entry.name : `${r.entry.ticker ?? ""}${r.entry.market ? " · " + r.entry.market : ""}`) : ""}</td>
                    <td class="num">{r.entry?.qty != null ? qty(r.entry.qty) : ""}</td>
                    <td class="num">{r.entry ? amountOf(r.entry) : ""}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div class="actions">
            <button type="button" class="primary" disabled={busy || !p.ok} onClick={write}>
              {t("Import {n} rows", { n: p.ok ?? 0 })}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
