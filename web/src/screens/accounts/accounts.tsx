// Accounts: balances by group, opening an account in one step, and per
// account a new name, a typed balance and deletion.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, privacy, toast } from "../../store";
import { Problem, Section } from "../../ui/controls";
import { money } from "../../ui/format";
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
  accounts: Account[];
}

function codeOf(c: string | { code: string }): string {
  return typeof c === "string" ? c : c.code;
}

function OpenForm({ currencies, onDone }: { currencies: string[]; onDone: () => void }) {
  const [name, setName] = useState("");
  const [currency, setCurrency] = useState(currencies[0] ?? "TRY");
  const [amount, setAmount] = useState("");
  const [error, setError] = useState<string | null>(null);
  async function submit(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const r = await api.post<{ name: string }>("/api/accounts/open", { name, currency, amount: amount.trim() === "" ? null : amount, source: "opening" });
      toast(t("Account opened: {name}", { name: r.name }));
      setName("");
      setAmount("");
      onDone();
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <form onSubmit={submit} aria-describedby="open-problem">
      <div class="row">
        <div class="field">
          <label for="open-name">{t("Name")}</label>
          <input id="open-name" value={name} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <div class="field">
          <label for="open-ccy">{t("Currency")}</label>
          <select id="open-ccy" value={currency} onChange={(e) => setCurrency((e.currentTarget as HTMLSelectElement).value)}>
            {currencies.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </div>
        <div class="field">
          <label for="open-amount">{t("Balance today")}</label>
          <input id="open-amount" inputMode="decimal" value={amount} onInput={(e) => setAmount((e.currentTarget as HTMLInputElement).value)} />
        </div>
      </div>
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
        amount,
        ...(exchange ? { received } : {}),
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
          <input id="move-date" type="date" value={date} onChange={(e) => setDate((e.currentTarget as HTMLInputElement).value)} />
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
      const r = await api.put<{ confirm_needed?: boolean; message?: string; changed?: boolean }>(`/api/balances/${a.id}`, { amount: value, confirm });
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
          <OpenForm currencies={currencies} onDone={again} />
        </Section>
      ) : null}
    </div>
  );
}

