// The welcome gate of a new, empty install: language, tax home and the
// currency pair, then Get started.
import { useEffect, useState } from "preact/hooks";
import { t, languages, lang } from "../../i18n";
import { api, message, needsWelcome } from "../../store";
import { Problem, Select, useId } from "../../ui/controls";

interface TaxHome {
  home: string;
  guess: string;
  why: string;
  homes: [string, string, string][];
}

interface Currency {
  code: string;
  name: string;
}

interface PairInfo {
  main: string;
  beside: string;
  currencies: Currency[];
}

function hints(): string {
  const tz = Intl.DateTimeFormat().resolvedOptions().timeZone || "";
  const langs = (navigator.languages || [navigator.language]).slice(0, 4).join(",");
  return `tz=${encodeURIComponent(tz)}&langs=${encodeURIComponent(langs)}`;
}

export function Welcome() {
  const [home, setHome] = useState<TaxHome | null>(null);
  const [choice, setChoice] = useState("");
  const [pairInfo, setPairInfo] = useState<PairInfo | null>(null);
  const [main, setMain] = useState("");
  const [beside, setBeside] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [langError, setLangError] = useState<string | null>(null);
  const homeId = useId("home");

  useEffect(() => {
    api.get<TaxHome>(`/api/tax-home?${hints()}`).then((h) => {
      setHome(h);
      setChoice(h.guess);
    }, (e) => setError(message(e)));
    api.get<PairInfo>("/api/ccy-pair").then((p) => {
      setPairInfo(p);
      setMain(p.main);
      setBeside(p.beside);
    }, (e) => setError(message(e)));
  }, []);

  async function chooseLanguage(code: string) {
    try {
      await api.put("/api/settings/language", { value: code });
      location.reload();
    } catch (e) {
      setLangError(message(e));
    }
  }

  async function start(e: Event) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await api.post("/api/guest/start", {});
      // The tax home can be saved only once the install has started.
      await api.put("/api/tax-home", { home: choice, apply_defaults: true });
      // After the home's defaults, which may reset the pair.
      await api.put("/api/ccy-pair", { main, beside });
      needsWelcome.value = false;
      location.reload();
    } catch (err) {
      setError(message(err));
      setBusy(false);
    }
  }

  const currencies = (pairInfo?.currencies ?? []).map((c) => ({ value: c.code, label: `${c.code} – ${c.name}` }));
  return (
    <main id="main" class="welcome">
      <h1>{t("Welcome to Vorn")}</h1>
      <p>{t("Vorn keeps your money, investments and debts in one place, on this computer.")}</p>
      <form onSubmit={start}>
        <Select
          label={t("Language")}
          value={lang()}
          choices={languages().map(([code, name]) => ({ value: code, label: name }))}
          onChange={chooseLanguage}
          error={langError}
        />
        <fieldset>
          <legend id={homeId}>{t("Where do you pay your taxes?")}</legend>
          {home?.homes.map(([code, name, flag]) => (
            <label key={code} class="radio">
              <input type="radio" name="home" value={code} checked={choice === code} onChange={() => setChoice(code)} />
              <span aria-hidden="true">{flag}</span> {name}
            </label>
          ))}
          {home ? <p class="hint">{home.why}</p> : null}
        </fieldset>
        {pairInfo ? (
          <fieldset>
            <legend>{t("Your two currencies")}</legend>
            <Select label={t("Main currency")} value={main} choices={currencies} onChange={setMain} />
            <Select label={t("Shown beside it")} value={beside} choices={currencies} onChange={setBeside} />
          </fieldset>
        ) : null}
        <button type="submit" class="primary" disabled={busy || !choice}>
          {t("Get started")}
        </button>
        <Problem id="welcome-problem" text={error} />
      </form>
    </main>
  );
}
