// Settings: the person's preferences one control each, tax home and
// currency pair, backups, export and restore, and erasing all data.
import { useEffect, useState } from "preact/hooks";
import { t, languages } from "../../i18n";
import { api, dataVersion, formatTick, lightStyle, message, pair, theme, toast } from "../../store";
import { Check, Problem, Section, Select, type Choice } from "../../ui/controls";
import { pct, setFormat, typedNumber } from "../../ui/format";
import type { SettingsListing } from "../../boot";
import { Backups } from "./backups";
import { COLUMNS, FIXED, columns } from "../holdings/table";
import { columnLabel } from "../holdings/holdings";
import { tellWindow } from "../../ui/window";

interface PairInfo {
  main: string;
  beside: string;
  currencies: { code: string; name: string }[];
}

// Whether the central bank's series can be had, and through what; the key
// itself is never sent back.
interface EvdsState {
  set: boolean;
  via: "server" | "key" | null;
  last: string | null;
}

interface Listing extends SettingsListing {
  tax_home: string;
  foreign_plans: string[];
  ccy_pair: PairInfo;
  evds?: EvdsState;
}

interface TaxHome {
  home: string;
  homes: [string, string, string][];
  plan_countries: [string, string][];
}

// Applies a display setting to the page at once, without a reload.
function applyNow(key: string, value: unknown): void {
  const root = document.documentElement;
  if (key === "theme") {
    theme.value = String(value);
    root.dataset.theme = String(value);
    tellWindow(String(value));
  } else if (key === "light_style") {
    lightStyle.value = String(value);
    root.dataset.light = String(value);
  } else if (key === "number_format") {
    setFormat(String(value));
    formatTick.value++;
  } else if (key === "language") {
    location.reload();
  }
}

export function Settings() {
  const [s, setS] = useState<Listing | null>(null);
  const [home, setHome] = useState<TaxHome | null>(null);
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    api.get<Listing>("/api/settings").then(setS, (e) => setLoadError(message(e)));
    api.get<TaxHome>("/api/tax-home").then(setHome, () => {});
  }, [dataVersion.value]);

  // The control shows the new value at once and goes back only when the
  // server refuses it, with the server's sentence beside it.
  async function save(key: string, value: unknown) {
    const before = s ? s[key] : undefined;
    setErrors((x) => ({ ...x, [key]: null }));
    setS((x) => (x ? { ...x, [key]: value } : x));
    try {
      await api.put(`/api/settings/${key}`, { value });
      applyNow(key, value);
    } catch (e) {
      setS((x) => (x ? { ...x, [key]: before } : x));
      setErrors((x) => ({ ...x, [key]: message(e) }));
    }
  }

  async function saveHome(body: { home: string; plans: string[] }) {
    setErrors((x) => ({ ...x, tax_home: null }));
    try {
      const h = await api.put<TaxHome>("/api/tax-home", body);
      setHome((old) => (old ? { ...old, home: h.home } : h));
      setS((x) => (x ? { ...x, tax_home: body.home, foreign_plans: body.plans.filter((p) => p !== body.home) } : x));
    } catch (e) {
      setErrors((x) => ({ ...x, tax_home: message(e) }));
    }
  }

  async function savePair(main: string, beside: string) {
    setErrors((x) => ({ ...x, ccy_pair: null }));
    try {
      const p = await api.put<PairInfo>("/api/ccy-pair", { main, beside });
      pair.value = { main: p.main, beside: p.beside };
      setS((x) => (x ? { ...x, ccy_pair: p } : x));
    } catch (e) {
      setErrors((x) => ({ ...x, ccy_pair: message(e) }));
    }
  }

  if (!s)
    return (
      <div class="screen settings">
        <h1>{t("Settings")}</h1>
        {loadError ? <p role="alert" class="problem">{loadError}</p> : null}
      </div>
    );

  const str = (k: string) => String(s[k] ?? "");
  const currencies: Choice[] = (s.ccy_pair?.currencies ?? []).map((c) => ({ value: c.code, label: `${c.code} – ${c.name}` }));
  const p = s.ccy_pair;
  const sel = (key: string, label: string, choices: Choice[], hint?: string) => (
    <Select label={label} value={str(key)} choices={choices} onChange={(v) => save(key, v)} error={errors[key]} hint={hint} />
  );
  const flag = (key: string, label: string) => (
    <Check label={label} checked={Boolean(s[key])} onChange={(v) => save(key, v ? 1 : 0)} error={errors[key]} />
  );
  // The boxes show what the table shows, under the table's own names.
  const cols = columns(s.holdings_columns);

  return (
    <div class="screen settings">
      <h1>{t("Settings")}</h1>
      <Section title={t("Appearance")}>
        {sel("theme", t("Theme"), [
          { value: "dark", label: t("Dark") },
          { value: "light", label: t("Light") },
          { value: "system", label: t("Same as system") },
        ])}
        {sel("light_style", t("Light style"), [
          { value: "classic", label: t("Classic") },
          { value: "leaf", label: t("Leaf") },
        ])}
        {sel("language", t("Language"), [
          { value: "", label: t("Same as the computer") },
          ...languages().map(([code, name]) => ({ value: code, label: name })),
        ])}
        {sel("number_format", t("Number format"), [
          { value: "en", label: "1,234.56" },
          { value: "tr", label: "1.234,56" },
        ])}
        {flag("chart_patterns", t("Patterns in charts"))}
        {sel("dash_headline", t("Dashboard headline"), [
          { value: "networth", label: t("Net worth") },
          { value: "real", label: t("Real growth") },
          { value: "fire", label: t("Financial freedom") },
        ])}
        <fieldset>
          <legend>{t("Holdings columns")}</legend>
          {COLUMNS.map((id) => (
            <Check
              key={id}
              label={columnLabel(id)}
              checked={cols.includes(id)}
              disabled={FIXED.includes(id)}
              onChange={(on) => {
                const next = on ? COLUMNS.filter((c) => c === id || cols.includes(c)) : cols.filter((c) => c !== id);
                save("holdings_columns", next);
              }}
            />
          ))}
          <Problem id="cols-problem" text={errors.holdings_columns ?? null} />
        </fieldset>
      </Section>

      <Section title={t("Currencies")}>
        <div class="row">
          <Select label={t("Main currency")} value={p.main} choices={currencies} onChange={(v) => savePair(v, p.beside)} />
          <Select label={t("Shown beside it")} value={p.beside} choices={currencies} onChange={(v) => savePair(p.main, v)} />
        </div>
        <Problem id="pair-problem" text={errors.ccy_pair ?? null} />
        {sel("open_ccy", t("Open the page in"), [
          { value: "last", label: t("The last one used") },
          { value: "main", label: t("The main currency") },
          { value: "beside", label: t("The currency beside it") },
        ])}
        {sel("default_ccy", t("Default currency"), [
          { value: "main", label: t("The main currency") },
          { value: "beside", label: t("The currency beside it") },
          ...currencies,
        ])}
        {sel("open_privacy", t("Amounts hidden when the page opens"), [
          { value: "last", label: t("As last time") },
          { value: "on", label: t("Hidden") },
          { value: "off", label: t("Shown") },
        ])}
        {flag("privacy_default", t("Hide amounts by default"))}
      </Section>

      <Section title={t("Taxes")}>
        {home ? (
          <>
            <Select
              label={t("Tax home")}
              value={s.tax_home}
              choices={home.homes.map(([code, name]) => ({ value: code, label: name }))}
              onChange={(v) => saveHome({ home: v, plans: s.foreign_plans })}
              error={errors.tax_home}
            />
            <fieldset>
              <legend>{t("Retirement plans of other countries")}</legend>
              {home.plan_countries
                .filter(([code]) => code !== s.tax_home)
                .map(([code, name]) => (
                  <Check
                    key={code}
                    label={name}
                    checked={s.foreign_plans.includes(code)}
                    onChange={(on) =>
                      saveHome({
                        home: s.tax_home,
                        plans: on ? [...s.foreign_plans, code] : s.foreign_plans.filter((c) => c !== code),
                      })
                    }
                  />
                ))}
            </fieldset>
          </>
        ) : null}
        <Rate k="us_withholding" label={t("Withheld from US dividends")} s={s} save={save} error={errors.us_withholding} />
        <Rate k="tr_withholding_now" label={t("Withheld from Turkish dividends")} s={s} save={save} error={errors.tr_withholding_now} />
        {sel("cost_method", t("Cost method"), [
          { value: "avg", label: t("Average cost") },
          { value: "fifo", label: t("First in, first out") },
        ])}
        {sel("sale_cash", t("Money from sales"), [
          { value: "stay", label: t("Stays at the broker") },
          { value: "off", label: t("Leaves the broker") },
        ])}
        {sel("realestate_nw", t("Real estate in net worth"), [
          { value: "on", label: t("Counts") },
          { value: "off", label: t("Does not count") },
        ])}
      </Section>

      <Section title={t("Prices")}>
        {sel(
          "refresh_minutes",
          t("Refresh prices"),
          [0, 15, 30, 60, 120, 360].map((m) => ({ value: String(m), label: m ? t("Every {n} minutes", { n: m }) : t("Only by hand") })),
        )}
        <EvdsKey state={s.evds ?? { set: false, via: null, last: null }} onSaved={(evds) => setS((x) => (x ? { ...x, evds } : x))} />
      </Section>

      <Section title={t("Backups")}>
        {flag("auto_backup", t("Take a backup every week"))}
        <Backups />
      </Section>

      <Erase />
    </div>
  );
}

function Rate(props: { k: string; label: string; s: Listing; save: (k: string, v: unknown) => void; error?: string | null }) {
  const v = Number(props.s[props.k] ?? 0);
  const [text, setText] = useState(String(Math.round(v * 10000) / 100));
  const id = `rate-${props.k}`;
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      <input
        id={id}
        inputMode="decimal"
        value={text}
        aria-describedby={`${id}-p`}
        aria-invalid={props.error ? "true" : undefined}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        onChange={() => {
          // A text that is no number goes to the server as typed, so its own sentence shows.
          const n = typedNumber(text);
          props.save(props.k, typeof n === "number" ? n / 100 : text);
        }}
      />
      <span class="unit">%</span>
      <p class="hint">{pct(v)}</p>
      <Problem id={`${id}-p`} text={props.error ?? null} />
    </div>
  );
}

// The person's own key to the central bank's data service (EVDS), for
// Turkish inflation and rates without the price server. Typed as a secret
// and never shown again; an empty save removes it.
function EvdsKey({ state, onSaved }: { state: EvdsState; onSaved: (s: EvdsState) => void }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  async function save(value: string) {
    setError(null);
    try {
      const r = await api.put<EvdsState>("/api/settings/evds_key", { value });
      setText("");
      onSaved(r);
      toast(value.trim() ? t("EVDS key saved") : t("EVDS key removed"));
    } catch (e) {
      setError(message(e));
    }
  }
  const status =
    state.via === "key"
      ? t("A key of yours is saved. It is not shown again.")
      : state.via === "server"
        ? t("The price server brings the central bank's series.")
        : t("No key is saved: Turkish inflation and rates cannot be fetched.");
  return (
    <form
      class="field"
      aria-label={t("EVDS key")}
      onSubmit={(e) => {
        e.preventDefault();
        save(text);
      }}
    >
      <label for="evds-key">{t("EVDS key")}</label>
      <input
        id="evds-key"
        type="password"
        autoComplete="off"
        spellcheck={false}
        value={text}
        aria-describedby="evds-key-hint evds-key-p"
        aria-invalid={error ? "true" : undefined}
        onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
      />
      <p class="hint" id="evds-key-hint" data-testid="evds-state">
        {status}
      </p>
      <div class="actions">
        <button type="submit" disabled={!text.trim()}>
          {t("Save the key")}
        </button>
        {state.via === "key" ? (
          <button type="button" onClick={() => save("")}>
            {t("Remove the key")}
          </button>
        ) : null}
      </div>
      <Problem id="evds-key-p" text={error} />
    </form>
  );
}

function Erase() {
  const word = t("erase::ERASE");
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  async function erase(e: Event) {
    e.preventDefault();
    setError(null);
    try {
      const r = await api.post<{ backup: string }>("/api/erase", { confirm: typed });
      setDone(t("Everything was erased. A backup was taken first: {file}", { file: r.backup }));
      setTyped("");
    } catch (err) {
      setError(message(err));
    }
  }
  return (
    <Section title={t("Erase all data")}>
      <form onSubmit={erase}>
        <p>{t("This removes every entry, account and plan. Settings stay. A backup is taken first.")}</p>
        <div class="field">
          <label for="erase-word">{t("Type {word} to confirm", { word })}</label>
          <input id="erase-word" value={typed} autoComplete="off" aria-describedby="erase-problem" onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <button type="submit" class="danger" disabled={!typed.trim()}>
          {t("Erase all data")}
        </button>
        <Problem id="erase-problem" text={error} />
        {done ? <p role="status">{done}</p> : null}
      </form>
    </Section>
  );
}

