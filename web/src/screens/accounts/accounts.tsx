// Accounts: balances by group, opening an account in one step, and per
// account a new name, a typed balance and deletion.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, privacy, toast } from "../../store";
import { DayInput, Problem, Section } from "../../ui/controls";
import { money, typedNumber } from "../../ui/format";
import { InterestSection } from "./interest";

interface Account {
  id: number;
  type: string;
  name: string;
  amount: number;
  currency: string;
}

interface Options {
  groups: Record<string, string>;
  types: Record<string, { label: string; currency: string; group: string; old?: boolean }>;
  currencies: (string | { code: string; name?: string })[];
  // code, label, tax treatment, hint, whether an employer runs it
  us_plans?: [string, string, string, string, boolean][];
  accounts: Account[];
}

function codeOf(c: string | { code: string }): string {
  return typeof c === "string" ? c : c.code;
}

// What opening an account of a kind asks for, by the way the server books it.
type Way = "cash" | "pension" | "us_plan" | "metal" | "broker" | "property";

function wayOf(code: string, unit: string): Way | null {
  if (code === "BES") return "pension";
  if (code === "US_RET") return "us_plan";
  if (unit === "GR" || unit === "PC" || unit === "OZ") return "metal";
  if (code === "TR_CASH" || code === "US_CASH") return "broker";
  if (code === "PROPERTY") return "property";
  if (code.endsWith("_DEMAND")) return "cash";
  return null;
}

// The unit a metal is counted in, and the currency of its price.
function metalUnit(unit: string): { qty: string; price: string } {
  if (unit === "PC") return { qty: t("Number of coins"), price: t("Price per coin (TRY)") };
  if (unit === "OZ") return { qty: t("Ounces"), price: t("Price per ounce (USD)") };
  return { qty: t("Grams"), price: t("Price per gram (TRY)") };
}

function OpenForm({ o, onDone }: { o: Options; onDone: () => void }) {
  // Every kind the server offers for a new account, grouped as it groups
  // them; time deposits are cash accounts with interest terms.
  const kinds = Object.entries(o.types).filter(([code, k]) => !k.old && wayOf(code, k.currency));
  const [kind, setKind] = useState(kinds.find(([c]) => c === "TRY_DEMAND")?.[0] ?? kinds[0]?.[0] ?? "");
  const [f, setF] = useState<Record<string, string>>({ name: "", amount: "", date: today(), qty: "", price: "", rate: "", maturity: "", plan: "", employer: "" });
  const [earns, setEarns] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const k = o.types[kind];
  const way = k ? wayOf(kind, k.currency) : null;
  const plan = (o.us_plans ?? []).find((p) => p[0] === (f.plan || o.us_plans?.[0]?.[0]));
  const set = (key: string) => (e: Event) => setF((x) => ({ ...x, [key]: (e.currentTarget as HTMLInputElement).value }));

  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    const name = f.name.trim();
    try {
      let shown = name;
      if (way === "metal" || way === "broker" || way === "property") {
        // These accounts begin with their first entry: a buy of the metal,
        // or the money or value they hold.
        const r = await api.post<{ account_id: number }>("/api/ledger", {
          market: way === "metal" ? "METAL" : way === "broker" ? "BROKER" : "CASH",
          account_type: kind,
          name,
          date: f.date,
          note: "",
          ...(way === "metal" ? { type: "Buy", qty: typedNumber(f.qty), price: typedNumber(f.price) } : { type: "Deposit", amount: typedNumber(f.amount) }),
        });
        shown = name || o.types[kind]?.label || kind;
        void r;
      } else {
        const body: Record<string, unknown> = { name, amount: typedNumber(f.amount), date: f.date, source: "opening" };
        if (way === "cash") {
          body.currency = k!.currency;
          if (earns) {
            const rate = typedNumber(f.rate);
            body.interest = { rate: typeof rate === "number" ? rate / 100 : rate, maturity: f.maturity };
          }
        } else if (way === "pension") body.kind = "BES";
        else if (way === "us_plan") Object.assign(body, { kind: "US_RET", plan: plan?.[0], employer: f.employer });
        const r = await api.post<{ name: string }>("/api/accounts/open", body);
        shown = r.name;
      }
      toast(t("Account opened: {name}", { name: shown }));
      setF((x) => ({ ...x, name: "", amount: "", qty: "", price: "", rate: "", maturity: "", employer: "" }));
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }

  const field = (key: string, label: string, props: Record<string, unknown> = {}) => (
    <div class="field">
      <label for={`open-${key}`}>{label}</label>
      {props.type === "date" ? (
        <DayInput id={`open-${key}`} value={f[key]} onChange={(v) => setF((x) => ({ ...x, [key]: v }))} describedBy="open-problem" />
      ) : (
        <input id={`open-${key}`} value={f[key]} onInput={set(key)} aria-describedby="open-problem" {...props} />
      )}
    </div>
  );
  const groups = Object.keys(o.groups).filter((g) => kinds.some(([, x]) => x.group === g));
  const units = k ? metalUnit(k.currency) : null;
  return (
    <form onSubmit={submit} aria-describedby="open-problem">
      <div class="row">
        <div class="field">
          <label for="open-kind">{t("Kind of account")}</label>
          <select id="open-kind" value={kind} onChange={(e) => setKind((e.currentTarget as HTMLSelectElement).value)}>
            {groups.map((g) => (
              <optgroup key={g} label={o.groups[g]}>
                {kinds
                  .filter(([, x]) => x.group === g)
                  .map(([code, x]) => (
                    <option key={code} value={code}>
                      {x.label}
                    </option>
                  ))}
              </optgroup>
            ))}
          </select>
        </div>
        {field("name", t("Name"), way === "metal" || way === "broker" ? { placeholder: k?.label } : {})}
        {way === "us_plan" ? (
          <div class="field">
            <label for="open-plan">{t("Kind of plan")}</label>
            <select id="open-plan" value={plan?.[0] ?? ""} onChange={set("plan")}>
              {(o.us_plans ?? []).map((p) => (
                <option key={p[0]} value={p[0]}>
                  {p[1]}
                </option>
              ))}
            </select>
          </div>
        ) : null}
        {way === "us_plan" && plan?.[4] ? field("employer", t("Employer")) : null}
        {way === "metal" ? (
          <>
            {field("qty", units!.qty, { inputMode: "decimal" })}
            {field("price", units!.price, { inputMode: "decimal" })}
          </>
        ) : (
          field("amount", way === "property" ? t("Value today") : t("Balance today"), { inputMode: "decimal" })
        )}
        {field("date", t("As of"), { type: "date" })}
      </div>
      {way === "cash" ? (
        <div class="row">
          <div class="field check">
            <input id="open-earns" type="checkbox" checked={earns} onChange={(e) => setEarns((e.currentTarget as HTMLInputElement).checked)} />
            <label for="open-earns">{t("It earns interest (time deposit)")}</label>
          </div>
          {earns ? (
            <>
              {field("rate", t("Yearly interest rate, %"), { inputMode: "decimal" })}
              {field("maturity", t("Maturity date"), { type: "date" })}
            </>
          ) : null}
        </div>
      ) : null}
      <button type="submit" class="primary">
        {t("Open the account")}
      </button>
      <Problem id="open-problem" text={error} />
    </form>
  );
}

function today(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A transfer between two accounts of one currency, or an exchange between
// two currencies with the amount that arrived.
function MoveForm({ accounts, onDone }: { accounts: Account[]; onDone: () => void }) {
  const [from, setFrom] = useState(accounts[0]?.id ?? 0);
  const [to, setTo] = useState(accounts[1]?.id ?? accounts[0]?.id ?? 0);
  const [amount, setAmount] = useState("");
  const [received, setReceived] = useState("");
  const [date, setDate] = useState(today());
  const [error, setError] = useState<string | null>(null);
  const a = accounts.find((x) => x.id === from);
  const b = accounts.find((x) => x.id === to);
  const exchange = !!a && !!b && a.currency !== b.currency;
  async function submit(e: Event) {
    e.preventDefault();
    if (!a || !b) return;
    setError(null);
    try {
      await api.post("/api/ledger", {
        type: exchange ? "Exchange" : "Transfer",
        date,
        from: { account_type: a.type, name: a.name },
        to: { account_type: b.type, name: b.name },
        amount: typedNumber(amount),
        ...(exchange ? { received: typedNumber(received) } : {}),
        note: "",
      });
      toast(exchange ? t("Exchange saved") : t("Transfer saved"));
      setAmount("");
      setReceived("");
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  const choice = (id: string, label: string, value: number, set: (n: number) => void) => (
    <div class="field">
      <label for={id}>{label}</label>
      <select id={id} value={String(value)} onChange={(e) => set(Number((e.currentTarget as HTMLSelectElement).value))}>
        {accounts.map((x) => (
          <option key={x.id} value={String(x.id)}>
            {x.name} ({x.currency})
          </option>
        ))}
      </select>
    </div>
  );
  return (
    <form onSubmit={submit}>
      <div class="row">
        {choice("move-from", t("From account"), from, setFrom)}
        {choice("move-to", t("To account"), to, setTo)}
        <div class="field">
          <label for="move-amount">{exchange ? t("Amount sent ({currency})", { currency: a!.currency }) : t("Amount")}</label>
          <input id="move-amount" inputMode="decimal" value={amount} onInput={(e) => setAmount((e.currentTarget as HTMLInputElement).value)} />
        </div>
        {exchange ? (
          <div class="field">
            <label for="move-received">{t("Amount received ({currency})", { currency: b!.currency })}</label>
            <input id="move-received" inputMode="decimal" value={received} onInput={(e) => setReceived((e.currentTarget as HTMLInputElement).value)} />
          </div>
        ) : null}
        <div class="field">
          <label for="move-date">{t("Date")}</label>
          <DayInput id="move-date" value={date} onChange={setDate} />
        </div>
      </div>
      <button type="submit" class="primary" disabled={!a || !b || from === to}>
        {exchange ? t("Save the exchange") : t("Save the transfer")}
      </button>
      <Problem id="move-problem" text={error} />
    </form>
  );
}

function AccountRow({ a, onDone }: { a: Account; onDone: () => void }) {
  const [editing, setEditing] = useState<"name" | "balance" | "delete" | null>(null);
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [confirmText, setConfirmText] = useState<string | null>(null);
  const pid = `acct-${a.id}-p`;

  async function run(f: () => Promise<void>) {
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(message(e));
    }
  }

  const saveName = () =>
    run(async () => {
      await api.put(`/api/balances/${a.id}/name`, { name: value });
      setEditing(null);
      onDone();
    });

  const saveBalance = (confirm: boolean) =>
    run(async () => {
      const r = await api.put<{ confirm_needed?: boolean; message?: string; changed?: boolean }>(`/api/balances/${a.id}`, { amount: typedNumber(value), confirm });
      if (r.confirm_needed) {
        setConfirmText(r.message ?? "");
        return;
      }
      setConfirmText(null);
      setEditing(null);
      onDone();
    });

  const remove = () =>
    run(async () => {
      await api.del(`/api/balances/${a.id}`);
      toast(t("Account deleted: {name}", { name: a.name }));
      onDone();
    });

  return (
    <tr>
      <th scope="row">{a.name}</th>
      <td class={`num ${a.amount < 0 ? "loss" : ""}`}>{money(a.amount, a.currency, privacy.value)}</td>
      <td>
        {editing === null ? (
          <div class="actions">
            <button type="button" aria-label={t("Rename {name}", { name: a.name })} onClick={() => { setValue(a.name); setEditing("name"); }}>
              {t("Rename")}
            </button>
            <button type="button" aria-label={t("New balance of {name}", { name: a.name })} onClick={() => { setValue(""); setEditing("balance"); }}>
              {t("New balance")}
            </button>
            <button type="button" aria-label={t("Delete {name}", { name: a.name })} onClick={() => setEditing("delete")}>
              {t("Delete")}
            </button>
          </div>
        ) : editing === "delete" ? (
          <div class="actions" role="group" aria-label={t("Delete {name}", { name: a.name })}>
            <span>{t("Delete {name} with all its entries?", { name: a.name })}</span>
            <button type="button" class="danger" onClick={remove}>
              {t("Delete")}
            </button>
            <button type="button" onClick={() => setEditing(null)}>
              {t("Cancel")}
            </button>
          </div>
        ) : (
          <form
            class="actions"
            onSubmit={(e) => {
              e.preventDefault();
              editing === "name" ? saveName() : saveBalance(false);
            }}
          >
            <label class="visually-hidden" for={`acct-${a.id}-v`}>
              {editing === "name" ? t("New name of {name}", { name: a.name }) : t("New balance of {name}", { name: a.name })}
            </label>
            <input id={`acct-${a.id}-v`} value={value} aria-describedby={pid} inputMode={editing === "balance" ? "decimal" : undefined} onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)} />
            <button type="submit">{t("Save")}</button>
            <button type="button" onClick={() => { setEditing(null); setConfirmText(null); setError(null); }}>
              {t("Cancel")}
            </button>
          </form>
        )}
        {confirmText ? (
          <div class="actions" role="alertdialog" aria-label={t("Change it again?")}>
            <span>{confirmText}</span>
            <button type="button" onClick={() => saveBalance(true)}>
              {t("Change it anyway")}
            </button>
          </div>
        ) : null}
        <Problem id={pid} text={error} />
      </td>
    </tr>
  );
}

export function Accounts() {
  const [o, setO] = useState<Options | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [bump, setBump] = useState(0);
  useEffect(() => {
    api.get<Options>("/api/accounts").then(setO, (e) => setError(message(e)));
  }, [bump, dataVersion.value]);
  const again = () => setBump((b) => b + 1);

  const groups: [string, Account[]][] = [];
  if (o) {
    const by = new Map<string, Account[]>();
    for (const a of o.accounts) {
      const g = o.types[a.type]?.group ?? "other";
      if (!by.has(g)) by.set(g, []);
      by.get(g)!.push(a);
    }
    for (const [g, list] of by) groups.push([g, list]);
  }
  const currencies = (o?.currencies ?? []).map(codeOf);

  return (
    <div class="screen accounts">
      <h1>{t("Accounts")}</h1>
      <Problem id="accounts-problem" text={error} />
      {o && o.accounts.length === 0 ? <p>{t("No accounts yet")}</p> : null}
      {groups.map(([g, list]) => {
        const totals = new Map<string, number>();
        for (const a of list) totals.set(a.currency, (totals.get(a.currency) ?? 0) + a.amount);
        return (
          <Section key={g} title={o!.groups[g] ?? g}>
            <table>
              <caption class="visually-hidden">{o!.groups[g] ?? g}</caption>
              <thead>
                <tr>
                  <th scope="col">{t("Account")}</th>
                  <th scope="col" class="num">{t("Balance")}</th>
                  <th scope="col">{t("Actions")}</th>
                </tr>
              </thead>
              <tbody>
                {list.map((a) => (
                  <AccountRow key={a.id} a={a} onDone={again} />
                ))}
              </tbody>
              <tfoot>
                {[...totals].map(([c, v]) => (
                  <tr key={c}>
                    <th scope="row">{t("Total in {currency}", { currency: c })}</th>
                    <td class="num">{money(v, c, privacy.value)}</td>
                    <td />
                  </tr>
                ))}
              </tfoot>
            </table>
          </Section>
        );
      })}
      {o ? <InterestSection accounts={o.accounts} types={o.types} /> : null}
      {o && o.accounts.filter((a) => currencies.includes(a.currency)).length > 1 ? (
        <Section title={t("Move money between accounts")}>
          <MoveForm accounts={o.accounts.filter((a) => currencies.includes(a.currency))} onDone={again} />
        </Section>
      ) : null}
      {o ? (
        <Section title={t("Open an account")}>
          <OpenForm o={o} onDone={again} />
        </Section>
      ) : null}
    </div>
  );
}

