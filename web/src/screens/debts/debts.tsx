// Debts: every debt with what it owes today, adding and changing one of
// every kind, payments, a card's statements, offers to join cards entered
// twice, and the chart of 12 past and up to 4 coming months.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, ccy, dataVersion, message, privacy, side, toast } from "../../store";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { DayInput, Problem, Section, useId } from "../../ui/controls";
import { day, money, pct } from "../../ui/format";

export interface Payment {
  id: number;
  date: string;
  amount: number;
  note: string;
  from_id: number | null;
  from_name: string | null;
}

export interface Statement {
  id: number;
  closing: string;
  due: string | null;
  amount: number;
  paid: number;
  is_paid: boolean;
  paid_on: string | null;
  pay_on: string;
}

export interface Debt {
  id: number;
  kind: string;
  name: string;
  currency: string;
  balance: number;
  as_of: string;
  rate: number;
  payment: number;
  start: string | null;
  note: string;
  due_day: number | null;
  due_date: string | null;
  payments: Payment[];
  statements?: Statement[];
  kind_label: string;
  now: number;
  past_missing: number;
  months_left: number | null;
  paid_off: string | null;
  next_due: string | null;
  overdue: boolean;
  outside?: boolean;
  no_rate?: boolean;
}

interface Month {
  month: string;
  running: boolean;
  future?: boolean;
  try: number;
  usd: number;
  owed_try: number;
  owed_usd: number;
  estimated: boolean;
}

export interface DebtsPage {
  rows: Debt[];
  kinds: Record<string, string>;
  currencies: string[];
  more: string[];
  total_try: number;
  total_usd: number;
  monthly_try: number;
  monthly_usd: number;
  today: string;
  incomplete?: boolean;
  months: Month[];
  merge: { key: string; name: string; currency: string; ids: number[] }[];
}

interface CashAccount {
  id: number;
  type: string;
  name: string;
  currency: string;
}

// One labelled text field of a form.
function Field(props: { label: string; value: string; set: (v: string) => void; type?: "text" | "date"; decimal?: boolean; hint?: string }) {
  const id = useId("debt-f");
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      {props.type === "date" ? (
        <DayInput id={id} value={props.value} onChange={props.set} />
      ) : (
        <input id={id} type="text" inputMode={props.decimal ? "decimal" : undefined} value={props.value}
          onInput={(e) => props.set((e.currentTarget as HTMLInputElement).value)} />
      )}
      {props.hint ? <p class="hint">{props.hint}</p> : null}
    </div>
  );
}

// A typed percent as the fraction the API keeps; empty stays empty.
function fraction(v: string): string | number {
  const s = v.trim();
  if (s === "") return "";
  const x = Number(s.replace(",", "."));
  return Number.isFinite(x) ? x / 100 : s;
}

function DebtForm({ page, debt, onDone }: { page: DebtsPage; debt: Debt | null; onDone: () => void }) {
  const [kind, setKind] = useState(debt?.kind ?? "loan");
  const [name, setName] = useState(debt?.name ?? "");
  const [currency, setCurrency] = useState(debt?.currency ?? page.currencies[0] ?? "TRY");
  const [balance, setBalance] = useState(debt ? String(debt.balance) : "");
  const [asOf, setAsOf] = useState(debt?.as_of ?? page.today);
  const [rate, setRate] = useState(debt && debt.rate ? String(+(debt.rate * 100).toFixed(6)) : "");
  const [payment, setPayment] = useState(debt && debt.payment ? String(debt.payment) : "");
  const [start, setStart] = useState(debt?.start ?? "");
  const [dueDay, setDueDay] = useState(debt?.due_day ? String(debt.due_day) : "");
  const [dueDate, setDueDate] = useState(debt?.due_date ?? "");
  const [note, setNote] = useState(debt?.note ?? "");
  const [error, setError] = useState<string | null>(null);
  const card = kind === "card";
  const kid = useId("debt-kind");
  const cid = useId("debt-ccy");
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    const body = {
      kind, name, currency, balance, as_of: asOf, note,
      rate: card ? 0 : fraction(rate), payment: card ? 0 : payment, start: card ? "" : start,
      due_day: card ? "" : dueDay, due_date: card ? dueDate : "",
    };
    try {
      if (debt) await api.put(`/api/debts/${debt.id}`, body);
      else {
        const r = await api.post<{ merged?: boolean; name?: string }>("/api/debts", body);
        if (r.merged) toast(t("Added as a statement of {name}", { name: r.name ?? "" }));
      }
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form onSubmit={submit} class="debt-form">
      <div class="row">
        <div class="field">
          <label for={kid}>{t("Kind")}</label>
          <select id={kid} value={kind} onChange={(e) => setKind((e.currentTarget as HTMLSelectElement).value)}>
            {Object.entries(page.kinds).map(([k, label]) => (
              <option key={k} value={k}>{label}</option>
            ))}
          </select>
        </div>
        <Field label={t("Name")} value={name} set={setName} />
        <div class="field">
          <label for={cid}>{t("Currency")}</label>
          <select id={cid} value={currency} onChange={(e) => setCurrency((e.currentTarget as HTMLSelectElement).value)}>
            {[...page.currencies, ...page.more].map((c) => (
              <option key={c} value={c}>{c}</option>
            ))}
          </select>
        </div>
      </div>
      <div class="row">
        <Field label={card ? t("Statement amount") : t("What you owe")} value={balance} set={setBalance} decimal />
        <Field label={card ? t("Statement closing date") : t("Balance date")} value={asOf} set={setAsOf} type="date" />
        {card ? <Field label={t("Payment due date")} value={dueDate} set={setDueDate} type="date" /> : null}
      </div>
      {card ? null : (
        <div class="row">
          <Field label={t("Yearly rate (%)")} value={rate} set={setRate} decimal />
          <Field label={t("Monthly payment")} value={payment} set={setPayment} decimal />
          <Field label={t("Payment day of the month")} value={dueDay} set={setDueDay} decimal />
          <Field label={t("Start date")} value={start} set={setStart} type="date" />
        </div>
      )}
      <div class="row">
        <Field label={t("Note")} value={note} set={setNote} />
      </div>
      <button type="submit" class="primary">{debt ? t("Save the debt") : t("Add the debt")}</button>
      <Problem id={`debt-form-${debt?.id ?? "new"}`} text={error} />
    </form>
  );
}

function PayForm({ debt, accounts, onDone }: { debt: Debt; accounts: CashAccount[]; onDone: () => void }) {
  const mine = accounts.filter((a) => a.currency === debt.currency);
  const [amount, setAmount] = useState(debt.kind === "card" ? String(+debt.now.toFixed(2)) : debt.payment ? String(debt.payment) : "");
  const [date, setDate] = useState("");
  const [from, setFrom] = useState("");
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);
  const fid = useId("pay-from");
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      await api.post(`/api/debts/${debt.id}/pay`, { amount, date, from, note });
      toast(t("Payment recorded"));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form onSubmit={submit} aria-label={t("Pay {name}", { name: debt.name })}>
      <div class="row">
        <Field label={t("Amount ({currency})", { currency: debt.currency })} value={amount} set={setAmount} decimal />
        <Field label={t("Date")} value={date} set={setDate} type="date" hint={t("Empty: today")} />
        <div class="field">
          <label for={fid}>{t("Paid from")}</label>
          <select id={fid} value={from} onChange={(e) => setFrom((e.currentTarget as HTMLSelectElement).value)}>
            <option value="">{t("No account")}</option>
            {mine.map((a) => (
              <option key={a.id} value={String(a.id)}>{a.name}</option>
            ))}
          </select>
        </div>
        <Field label={t("Note")} value={note} set={setNote} />
      </div>
      <button type="submit" class="primary">{t("Record the payment")}</button>
      <Problem id={`pay-${debt.id}`} text={error} />
    </form>
  );
}

function Statements({ debt, onDone }: { debt: Debt; onDone: () => void }) {
  const [closing, setClosing] = useState("");
  const [due, setDue] = useState("");
  const [amount, setAmount] = useState("");
  const [paid, setPaid] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pid = useId("stmt-paid");
  const hidden = privacy.value;
  async function run(f: () => Promise<unknown>) {
    setError(null);
    try {
      await f();
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <div>
      <table>
        <caption class="visually-hidden">{t("Statements of {name}", { name: debt.name })}</caption>
        <thead>
          <tr>
            <th scope="col">{t("Closing date")}</th>
            <th scope="col">{t("Due")}</th>
            <th scope="col" class="num">{t("Amount")}</th>
            <th scope="col" class="num">{t("Paid")}</th>
            <th scope="col">{t("Actions")}</th>
          </tr>
        </thead>
        <tbody>
          {(debt.statements ?? []).map((s) => (
            <tr key={s.id} data-testid="statement">
              <th scope="row">{day(s.closing)}</th>
              <td>{day(s.due)}</td>
              <td class="num">{money(s.amount, debt.currency, hidden)}</td>
              <td class="num">{s.is_paid ? t("Paid on {date}", { date: day(s.paid_on ?? s.pay_on) }) : money(s.paid, debt.currency, hidden)}</td>
              <td>
                {(debt.statements ?? []).length > 1 ? (
                  <button type="button" aria-label={t("Delete the statement closing {date}", { date: day(s.closing) })}
                    onClick={() => run(() => api.del(`/api/debt-statements/${s.id}`))}>
                    {t("Delete")}
                  </button>
                ) : null}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <form onSubmit={(e) => { e.preventDefault(); run(() => api.post(`/api/debts/${debt.id}/statements`, { closing, due, amount, paid })); }}>
        <div class="row">
          <Field label={t("Statement closing date")} value={closing} set={setClosing} type="date" />
          <Field label={t("Payment due date")} value={due} set={setDue} type="date" />
          <Field label={t("Statement amount")} value={amount} set={setAmount} decimal />
          <div class="field check">
            <input id={pid} type="checkbox" checked={paid} onChange={(e) => setPaid((e.currentTarget as HTMLInputElement).checked)} />
            <label for={pid}>{t("Paid in full")}</label>
          </div>
        </div>
        <button type="submit">{t("Add the statement")}</button>
      </form>
      <Problem id={`stmt-${debt.id}`} text={error} />
    </div>
  );
}

function Payments({ debt, onDone }: { debt: Debt; onDone: () => void }) {
  const [error, setError] = useState<string | null>(null);
  if (!debt.payments.length) return <p class="hint">{t("No payments recorded yet")}</p>;
  async function drop(p: Payment) {
    setError(null);
    try {
      const r = await api.del<{ debt_id: number; date: string; amount: number; from: number | null; note: string }>(`/api/debt-payments/${p.id}`);
      toast(t("Payment removed"), "info", async () => {
        await api.post(`/api/debts/${r.debt_id}/pay`, { date: r.date, amount: r.amount, from: r.from ?? "", note: r.note });
        onDone();
      });
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <div>
      <table>
        <caption class="visually-hidden">{t("Payments of {name}", { name: debt.name })}</caption>
        <tbody>
          {[...debt.payments].reverse().map((p) => (
            <tr key={p.id}>
              <th scope="row">{day(p.date)}</th>
              <td class="num">{money(p.amount, debt.currency, privacy.value)}</td>
              <td>{p.from_name ?? ""}</td>
              <td>
                <button type="button" aria-label={t("Delete the payment of {date}", { date: day(p.date) })} onClick={() => drop(p)}>
                  {t("Delete")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <Problem id={`pays-${debt.id}`} text={error} />
    </div>
  );
}

function DebtRow({ d, page, accounts, onDone }: { d: Debt; page: DebtsPage; accounts: CashAccount[]; onDone: () => void }) {
  const [open, setOpen] = useState<"pay" | "edit" | "statements" | "payments" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const hidden = privacy.value;
  const toggle = (k: typeof open) => setOpen(open === k ? null : k);
  const done = () => { setOpen(null); onDone(); };
  async function remove() {
    setError(null);
    try {
      const undo = await api.del<{ payments: unknown[]; statements: unknown[] }>(`/api/debts/${d.id}`);
      const form = { kind: d.kind, name: d.name, currency: d.currency, balance: d.balance, as_of: d.as_of, rate: d.rate,
        payment: d.payment, start: d.start ?? "", note: d.note, due_day: d.due_day ?? "", due_date: d.due_date ?? "" };
      toast(t("Debt deleted: {name}", { name: d.name }), "info", async () => {
        await api.post("/api/debts", { ...form, payments: undo.payments, statements: undo.statements });
        onDone();
      });
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  async function fill() {
    setError(null);
    try {
      const r = await api.post<{ added: number }>(`/api/debts/${d.id}/fill-past`, {});
      toast(t("{n} past payments filled in", { n: r.added }));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  const rest = d.kind === "card"
    ? d.next_due ? t("Due {date}", { date: day(d.next_due) }) : ""
    : d.months_left !== null && d.paid_off ? t("{n} payments left, paid off {date}", { n: d.months_left, date: day(d.paid_off) }) : "";
  return (
    <>
      <tr data-testid="debt-row" data-id={d.id}>
        <th scope="row">
          {d.name} <span class="tag">{d.kind_label}</span>
          {d.outside ? <span class="tag">{t("Not in net worth")}</span> : null}
        </th>
        <td class="num" data-testid="debt-now">{money(d.now, d.currency, hidden)}</td>
        <td class="num">{d.kind === "card" ? "" : d.rate ? pct(d.rate, 2) : ""}</td>
        <td class="num">{d.payment ? money(d.payment, d.currency, hidden) : ""}</td>
        <td class={d.overdue ? "loss" : ""}>{d.overdue ? t("Overdue: ") : ""}{rest}</td>
        <td>
          <div class="actions">
            <button type="button" aria-expanded={open === "pay"} onClick={() => toggle("pay")} aria-label={t("Pay {name}", { name: d.name })}>{t("Pay")}</button>
            <button type="button" aria-expanded={open === "edit"} onClick={() => toggle("edit")} aria-label={t("Change {name}", { name: d.name })}>{t("Change")}</button>
            {d.kind === "card" ? (
              <button type="button" aria-expanded={open === "statements"} onClick={() => toggle("statements")}>{t("Statements")}</button>
            ) : null}
            <button type="button" aria-expanded={open === "payments"} onClick={() => toggle("payments")}>{t("Payments")}</button>
            {d.past_missing > 0 ? (
              <button type="button" onClick={fill}>{t("Fill in {n} past payments", { n: d.past_missing })}</button>
            ) : null}
            <button type="button" class="danger" onClick={remove} aria-label={t("Delete {name}", { name: d.name })}>{t("Delete")}</button>
          </div>
          <Problem id={`debt-${d.id}-p`} text={error} />
        </td>
      </tr>
      {open ? (
        <tr class="open">
          <td colSpan={6}>
            {open === "pay" ? <PayForm debt={d} accounts={accounts} onDone={done} /> : null}
            {open === "edit" ? <DebtForm page={page} debt={d} onDone={done} /> : null}
            {open === "statements" ? <Statements debt={d} onDone={onDone} /> : null}
            {open === "payments" ? <Payments debt={d} onDone={onDone} /> : null}
          </td>
        </tr>
      ) : null}
    </>
  );
}

function MonthsChart({ months }: { months: Month[] }) {
  const main = side.value === "main";
  const cur = ccy.value;
  const label = t("Paid and owed by month");
  const option = (p: Palette) => ({
    grid: { left: 64, right: 64, top: 32, bottom: 28 },
    legend: { top: 0, textStyle: { color: p.muted } },
    tooltip: { trigger: "axis", valueFormatter: (v: number) => amountTip(v, cur) },
    xAxis: { type: "category", data: months.map((m) => m.month), ...axisStyle(p) },
    yAxis: [
      { type: "value", axisLabel: { formatter: amountAxis(), color: p.muted }, splitLine: { lineStyle: { color: p.line, opacity: 0.5 } } },
      { type: "value", axisLabel: { formatter: amountAxis(), color: p.muted }, splitLine: { show: false } },
    ],
    series: [
      {
        name: t("Paid"), type: "bar",
        data: months.map((m) => ({ value: main ? m.try : m.usd, itemStyle: m.estimated ? { opacity: 0.55 } : undefined })),
      },
      { name: t("Owed"), type: "line", yAxisIndex: 1, data: months.map((m) => (main ? m.owed_try : m.owed_usd)) },
    ],
  });
  return <Chart option={option} label={label} height={260} />;
}

export function Debts() {
  const [page, setPage] = useState<DebtsPage | null>(null);
  const [accounts, setAccounts] = useState<CashAccount[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [bump, setBump] = useState(0);
  useEffect(() => {
    api.get<DebtsPage>("/api/debts").then((p) => { setPage(p); setError(null); }, (e) => setError(message(e)));
    api.get<{ accounts: CashAccount[]; types: Record<string, { group: string }> }>("/api/accounts").then(
      (o) => setAccounts(o.accounts.filter((a) => ["CASH", "BROKER"].includes(o.types[a.type]?.group ?? ""))),
      () => setAccounts([]),
    );
  }, [bump, dataVersion.value]);
  const again = () => setBump((b) => b + 1);
  const main = side.value === "main";
  const hidden = privacy.value;
  async function mergeNow(ids: number[]) {
    try {
      await api.post("/api/debts/merge", { ids });
      toast(t("Cards joined"));
      again();
    } catch (e) {
      setError(message(e));
    }
  }
  async function later(key: string) {
    try {
      await api.post("/api/debts/merge-later", { key });
      again();
    } catch (e) {
      setError(message(e));
    }
  }
  return (
    <div class="screen debts">
      <h1>{t("Debts")}</h1>
      <Problem id="debts-problem" text={error} />
      {page ? (
        <>
          <div class="figures" data-testid="debt-totals">
            <p>
              <span class="label">{t("Owed today")}</span>{" "}
              <strong class="num" data-testid="debt-total">{money(main ? page.total_try : page.total_usd, ccy.value, hidden)}</strong>
            </p>
            <p>
              <span class="label">{t("Paid each month")}</span>{" "}
              <strong class="num">{money(main ? page.monthly_try : page.monthly_usd, ccy.value, hidden)}</strong>
            </p>
            {page.incomplete ? <p class="hint" role="note">{t("A debt in a currency without a rate today is left out of the total")}</p> : null}
          </div>
          {page.merge.map((g) => (
            <div key={g.key} class="card notice" role="group" aria-label={t("Join cards")}>
              <p>{t("{n} cards named {name} in {currency} look like one card. Join them?", { n: g.ids.length, name: g.name, currency: g.currency })}</p>
              <div class="actions">
                <button type="button" class="primary" onClick={() => mergeNow(g.ids)}>{t("Join")}</button>
                <button type="button" onClick={() => later(g.key)}>{t("Not now")}</button>
              </div>
            </div>
          ))}
          {page.rows.length === 0 ? (
            <p>{t("No debts yet. Add a card, a loan or a mortgage to see what you owe and pay each month.")}</p>
          ) : (
            <Section title={t("What you owe")}>
              <div class="wide">
                <table>
                  <caption class="visually-hidden">{t("Debts")}</caption>
                  <thead>
                    <tr>
                      <th scope="col">{t("Debt")}</th>
                      <th scope="col" class="num">{t("Owed today")}</th>
                      <th scope="col" class="num">{t("Yearly rate")}</th>
                      <th scope="col" class="num">{t("Monthly payment")}</th>
                      <th scope="col">{t("Next")}</th>
                      <th scope="col">{t("Actions")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {page.rows.map((d) => (
                      <DebtRow key={d.id} d={d} page={page} accounts={accounts} onDone={again} />
                    ))}
                  </tbody>
                </table>
              </div>
            </Section>
          )}
          {page.months.length ? (
            <Section title={t("Paid and owed by month")}>
              <MonthsChart months={page.months} />
              <p class="hint">{t("Paler bars are estimates from the monthly payment.")}</p>
            </Section>
          ) : null}
          <Section title={t("Add a debt")}>
            {adding ? (
              <DebtForm page={page} debt={null} onDone={() => { setAdding(false); again(); }} />
            ) : (
              <button type="button" class="primary" onClick={() => setAdding(true)}>{t("Add a debt")}</button>
            )}
          </Section>
        </>
      ) : null}
    </div>
  );
}
