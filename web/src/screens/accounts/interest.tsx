// The interest of a deposit account: its terms, what the period has earned
// so far and what the whole period should pay, and at maturity the
// confirmation with the amount the deposit goes on with and its next period,
// or a reminder a week later.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, privacy, toast } from "../../store";
import { Check, DayInput, Problem, useId } from "../../ui/controls";
import { day, money, pct } from "../../ui/format";

export interface DepositStatus {
  account_id: number;
  label: string;
  currency: string;
  balance: number;
  rate: number;
  withholding_rate: number;
  start: string;
  maturity: string;
  days: number;
  days_left: number;
  matured: boolean;
  accrued_gross: number;
  earned: number;
  gross: number;
  withholding: number;
  net: number;
  snoozed: boolean;
  renews: boolean;
  next: { start: string; maturity: string; rate: number; withholding: number } | null;
  free: number;
  daily: boolean;
}

interface TaxTable {
  rates?: Record<string, Record<string, number | null>>;
  expired?: boolean;
}

// The withholding the table gives for a currency and a term, in percent.
function taxFor(table: TaxTable | null, currency: string, days: number | null): number | null {
  if (!table || table.expired || !table.rates) return null;
  const group = table.rates[currency === "TRY" ? "TRY" : "FX"];
  if (!group) return null;
  const term = days === null || days <= 0 ? "demand" : days <= 184 ? "upto_6m" : days <= 366 ? "upto_1y" : "over_1y";
  const v = group[term];
  return typeof v === "number" ? v : null;
}

function daysTo(from: string, to: string): number | null {
  const a = Date.parse(from + "T00:00:00Z");
  const b = Date.parse(to + "T00:00:00Z");
  return Number.isFinite(a) && Number.isFinite(b) ? Math.round((b - a) / 86400000) : null;
}

function Input(props: { label: string; value: string; set: (v: string) => void; type?: "date"; hint?: string }) {
  const id = useId("int");
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      {props.type === "date" ? (
        <DayInput id={id} value={props.value} onChange={props.set} />
      ) : (
        <input id={id} type="text" inputMode="decimal" value={props.value} onInput={(e) => props.set((e.currentTarget as HTMLInputElement).value)} />
      )}
      {props.hint ? <p class="hint">{props.hint}</p> : null}
    </div>
  );
}

const pctText = (x: number) => String(+(x * 100).toFixed(6));
const share = (v: string) => (v.trim() === "" ? "" : Number(v.replace(",", ".")) / 100);

function TermsForm({ accountId, currency, s, table, today, onDone }: {
  accountId: number; currency: string; s: DepositStatus | null; table: TaxTable | null; today: string; onDone: () => void;
}) {
  const [rate, setRate] = useState(s ? pctText(s.rate) : "");
  const [maturity, setMaturity] = useState(s?.maturity ?? "");
  const fromTable = taxFor(table, currency, maturity ? daysTo(s?.start ?? today, maturity) : null);
  const [wh, setWh] = useState(s ? pctText(s.withholding_rate) : fromTable !== null ? String(fromTable) : "");
  const [renews, setRenews] = useState(s?.renews ?? false);
  const [daily, setDaily] = useState(s?.daily ?? false);
  const [free, setFree] = useState(s && s.free ? String(s.free) : "");
  const [error, setError] = useState<string | null>(null);
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      await api.put(`/api/deposits/${accountId}`, { enabled: true, rate: share(rate), withholding: share(wh), maturity, renews, daily, free });
      toast(t("Interest terms saved"));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form onSubmit={submit}>
      <div class="row">
        <Input label={t("Yearly rate (%)")} value={rate} set={setRate} />
        <Input label={t("Tax withheld (%)")} value={wh} set={setWh}
          hint={fromTable !== null && !s ? t("From the withholding table: {v}", { v: pct(fromTable / 100) }) : undefined} />
        <Input label={t("Maturity date")} value={maturity} set={setMaturity} type="date" />
        <Input label={t("Amount that earns no interest")} value={free} set={setFree} />
      </div>
      <Check label={t("Renews by itself at maturity")} checked={renews} onChange={setRenews} />
      <Check label={t("Interest is added every day")} checked={daily} onChange={setDaily} />
      <button type="submit" class="primary">{s ? t("Save the terms") : t("Switch interest on")}</button>
      <Problem id={`terms-${accountId}`} text={error} />
    </form>
  );
}

function ConfirmForm({ s, onDone }: { s: DepositStatus; onDone: () => void }) {
  const [gross, setGross] = useState(String(+s.gross.toFixed(2)));
  const [wh, setWh] = useState(String(+s.withholding.toFixed(2)));
  const [newBalance, setNewBalance] = useState("");
  const [goOn, setGoOn] = useState(s.renews);
  const [rate, setRate] = useState(pctText(s.next?.rate ?? s.rate));
  const [maturity, setMaturity] = useState(s.next?.maturity ?? "");
  const [error, setError] = useState<string | null>(null);
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const r = await api.post<{ interest_net: number; moved: number; currency: string }>(`/api/deposits/${s.account_id}/confirm`, {
        gross, withholding: wh, new_balance: newBalance,
        next: goOn ? { rate: share(rate), maturity, withholding: s.withholding_rate } : null,
      });
      toast(t("Interest of {amount} booked", { amount: money(r.interest_net, r.currency, privacy.value) }));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  async function later() {
    try {
      const r = await api.post<{ until: string }>(`/api/deposits/${s.account_id}/later`, {});
      toast(t("We will remind you on {date}", { date: day(r.until) }));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form onSubmit={submit} aria-label={t("Confirm the interest of {name}", { name: s.label })}>
      <p>{t("This period matured on {date}. Enter the interest from the bank's statement.", { date: day(s.maturity) })}</p>
      <div class="row">
        <Input label={t("Gross interest ({currency})", { currency: s.currency })} value={gross} set={setGross} />
        <Input label={t("Tax withheld ({currency})", { currency: s.currency })} value={wh} set={setWh} />
        <Input label={t("New deposit amount")} value={newBalance} set={setNewBalance} hint={t("Empty: the balance with the interest")} />
      </div>
      <Check label={t("The deposit goes on for another period")} checked={goOn} onChange={setGoOn} />
      {goOn ? (
        <div class="row">
          <Input label={t("Next yearly rate (%)")} value={rate} set={setRate} />
          <Input label={t("Next maturity date")} value={maturity} set={setMaturity} type="date" />
        </div>
      ) : null}
      <div class="actions">
        <button type="submit" class="primary">{t("Confirm the interest")}</button>
        <button type="button" onClick={later}>{t("Remind me later")}</button>
      </div>
      <Problem id={`confirm-${s.account_id}`} text={error} />
    </form>
  );
}

export function InterestPanel({ accountId, currency }: { accountId: number; currency: string }) {
  const [list, setList] = useState<DepositStatus[] | null>(null);
  const [table, setTable] = useState<TaxTable | null>(null);
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [bump, setBump] = useState(0);
  useEffect(() => {
    api.get<{ terms: DepositStatus[] }>("/api/deposits").then((d) => setList(d.terms), (e) => setError(message(e)));
    api.get<TaxTable>("/api/deposit-tax").then(setTable, () => setTable(null));
  }, [bump, dataVersion.value]);
  const again = () => { setEditing(false); setBump((b) => b + 1); };
  if (!list) return <Problem id={`interest-${accountId}`} text={error} />;
  const s = list.find((x) => x.account_id === accountId) ?? null;
  const today = new Date().toISOString().slice(0, 10);
  const hidden = privacy.value;
  async function off() {
    try {
      await api.put(`/api/deposits/${accountId}`, { enabled: false });
      again();
    } catch (err) {
      setError(message(err));
    }
  }
  if (!s) return <TermsForm accountId={accountId} currency={currency} s={null} table={table} today={today} onDone={again} />;
  return (
    <div class="interest" data-testid="interest-panel">
      <dl class="facts">
        <dt>{t("Yearly rate")}</dt>
        <dd>{pct(s.rate, 2)}</dd>
        <dt>{t("Tax withheld")}</dt>
        <dd>{pct(s.withholding_rate, 1)}</dd>
        <dt>{t("Period")}</dt>
        <dd>{day(s.start)} – {day(s.maturity)}{s.renews ? " · " + t("renews by itself") : ""}</dd>
        <dt>{t("Earned so far")}</dt>
        <dd class="num" data-testid="interest-earned">{money(s.earned, s.currency, hidden)}</dd>
        <dt>{t("The whole period, after tax")}</dt>
        <dd class="num" data-testid="interest-net">{money(s.net, s.currency, hidden)}</dd>
        <dt>{t("Days left")}</dt>
        <dd class="num">{s.days_left}</dd>
      </dl>
      {s.matured && !s.snoozed ? <ConfirmForm s={s} onDone={again} /> : null}
      {s.matured && s.snoozed ? <p class="hint">{t("Put off: we remind you again in a few days.")}</p> : null}
      {editing ? (
        <TermsForm accountId={accountId} currency={currency} s={s} table={table} today={today} onDone={again} />
      ) : (
        <div class="actions">
          <button type="button" onClick={() => setEditing(true)}>{t("Change the terms")}</button>
          <button type="button" onClick={off}>{t("Switch interest off")}</button>
        </div>
      )}
      <Problem id={`interest-${accountId}`} text={error} />
    </div>
  );
}

// Every account that can carry interest, each with its panel behind a
// disclosure, so the Accounts screen needs one line to show them.
export function InterestSection({ accounts, types }: {
  accounts: { id: number; type: string; name: string; currency: string }[];
  types: Record<string, { group: string }>;
}) {
  const eligible = accounts.filter((a) => types[a.type]?.group === "CASH" && !["BES", "US_RET", "RET"].includes(a.type));
  if (!eligible.length) return null;
  return (
    <section class="card" aria-labelledby="interest-title">
      <h2 id="interest-title">{t("Interest on deposits")}</h2>
      {eligible.map((a) => (
        <details key={a.id} data-testid={`interest-${a.id}`}>
          <summary>{t("Interest of {name}", { name: a.name })}</summary>
          <InterestPanel accountId={a.id} currency={a.currency} />
        </details>
      ))}
    </section>
  );
}
