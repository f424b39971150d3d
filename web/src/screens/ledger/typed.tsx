// The typed line: "buy 10 AAPL at 150" read by the server as it is typed,
// with what it understood and what it still needs, saved with Enter.
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, toast } from "../../store";
import { day, num, qty } from "../../ui/format";
import { typeLabel } from "./ledger";

interface Sec {
  k: string;
  market?: string;
  ticker?: string;
  name?: string;
  label?: string;
  id?: number;
  type?: string;
  group?: string;
  currency?: string;
}

export interface Parsed {
  type?: string;
  asset?: Sec | null;
  to?: Sec | null;
  qty?: number | null;
  price?: number | null;
  fee?: number | null;
  amount?: number | null;
  gross?: number | null;
  withholding?: number | null;
  received?: number | null;
  date?: string | null;
  currency?: string | null;
  missing?: string[];
}

function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// An account the line names: an account the person has, or a kind to open
// one of (its name left to the server's default).
function side(a: Sec): { account_type: string; name: string } {
  return { account_type: a.type ?? "", name: a.k === "acct" ? a.name ?? "" : "" };
}

// The entry to save from a reading of the line, the same body the form
// sends; null while the line still needs something or names nothing savable.
export function entryOf(p: Parsed): Record<string, unknown> | null {
  const a = p.asset;
  if (!p.type || (p.missing && p.missing.length)) return null;
  const date = p.date || today();
  if (p.type === "Transfer" || p.type === "Exchange") {
    if (!a || !p.to || a.k === "sec" || p.to.k === "sec") return null;
    return { type: p.type, date, from: side(a), to: side(p.to), amount: p.amount, ...(p.type === "Exchange" ? { received: p.received } : {}), note: "" };
  }
  if (!a) {
    return p.type === "Fee" ? { type: "Fee", date, amount: p.amount, currency: p.currency ?? "TRY" } : null;
  }
  if (a.k === "sec") {
    const sec = { market: a.market, ticker: a.ticker, date };
    switch (p.type) {
      case "Buy":
      case "Sell":
      case "Reward":
        return { type: p.type, ...sec, qty: p.qty, price: p.price, fee: p.fee ?? 0 };
      case "Dividend":
        return { type: "Dividend", ...sec, gross: p.gross, withholding: p.withholding ?? 0 };
      case "Fee":
        return { type: "Fee", ...sec, amount: p.amount, currency: a.market === "TR" || a.market === "FN" ? "TRY" : "USD" };
      default:
        return null;
    }
  }
  if (a.k !== "acct" && a.k !== "kind") return null;
  const acct = { market: a.group ?? "CASH", ...side(a), type: p.type, date };
  switch (p.type) {
    case "Buy":
    case "Sell":
      return a.group === "METAL" ? { ...acct, qty: p.qty, price: p.price } : null;
    case "Deposit":
    case "Withdrawal":
    case "Fee":
      return { ...acct, amount: p.amount };
    case "Interest":
      return { ...acct, gross: p.gross, withholding: p.withholding ?? 0 };
    default:
      return null;
  }
}

// What the line still needs, in words: the reader names its fields.
function needed(field: string): string {
  switch (field) {
    case "price": return t("Price");
    case "qty": return t("Quantity");
    case "amount": return t("Amount");
    case "asset": return t("Asset or account");
    case "date": return t("Date");
    case "gross": return t("Gross amount");
    case "to": return t("To account");
    case "received": return t("Amount received");
    default: return field;
  }
}

export function TypedLine({ onSaved }: { onSaved: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  const [parsed, setParsed] = useState<Parsed | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const timer = useRef<number | undefined>(undefined);

  // Reads the line after a short pause; an older answer never replaces a newer one.
  function onInput() {
    setError(null);
    setWarnings([]);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(async () => {
      const text = input.current?.value ?? "";
      const n = ++asked.current;
      if (!text.trim()) {
        setParsed(null);
        return;
      }
      try {
        const p = await api.get<Parsed>(`/api/entry/parse?q=${encodeURIComponent(text)}`);
        if (n === asked.current) setParsed(p);
      } catch (e) {
        if (n === asked.current) setError(message(e));
      }
    }, 120);
  }

  useEffect(() => () => window.clearTimeout(timer.current), []);

  async function save(e: Event) {
    e.preventDefault();
    if (busy || !parsed) return;
    const entry = entryOf(parsed);
    if (!entry) {
      setError(t("Vorn cannot save this line yet: add what it still needs."));
      return;
    }
    setBusy(true);
    try {
      // Warnings are shown once; Enter again saves.
      if (!warnings.length) {
        const c = await api.post<{ warnings: { text: string }[] }>("/api/entry/check", entry);
        if (c.warnings?.length) {
          setWarnings(c.warnings.map((w) => w.text));
          setBusy(false);
          return;
        }
      }
      await api.post("/api/ledger", entry);
      if (input.current) input.current.value = "";
      setParsed(null);
      setWarnings([]);
      toast(t("Entry saved"));
      onSaved();
    } catch (err) {
      // What was typed stays in the line.
      setError(message(err));
    }
    setBusy(false);
  }

  const p = parsed;
  const sec = p?.asset && p.asset.k === "sec" ? `${p.asset.ticker}${p.asset.market ? ` (${p.asset.market})` : ""}` : p?.asset?.k === "acct" ? p.asset.name : p?.asset?.label;
  return (
    <form class="typed card" onSubmit={save}>
      <label for="typed-line">{t("New entry")}</label>
      <input
        id="typed-line"
        ref={input}
        autoComplete="off"
        spellcheck={false}
        placeholder={t("buy 10 AAPL at 150")}
        aria-describedby="typed-hint typed-problem"
        onInput={onInput}
      />
      <div id="typed-hint" class="hint" aria-live="polite">
        {p && p.type ? (
          <span>
            {[
              typeLabel(p.type),
              sec,
              p.to ? p.to.label ?? p.to.name : null,
              p.qty != null ? qty(p.qty) : null,
              p.price != null ? `@ ${num(p.price, 2)}` : null,
              p.amount != null ? num(p.amount, 2) : null,
              p.gross != null ? num(p.gross, 2) : null,
              p.date ? day(p.date) : null,
            ]
              .filter(Boolean)
              .join(" · ")}
            {p.missing && p.missing.length ? ` — ${t("Still needed: {what}", { what: p.missing.map(needed).join(", ") })}` : ""}
          </span>
        ) : null}
        {warnings.map((w, i) => (
          <span key={i} class="warning">
            {" "}
            {w} {t("Press Enter again to save anyway.")}
          </span>
        ))}
      </div>
      <p id="typed-problem" class="problem" role={error ? "alert" : undefined}>
        {error ?? ""}
      </p>
    </form>
  );
}
