// A coin's staking: switch it on or off with its yearly yield, the rewards
// recorded so far, and the reminder to record new ones with remind-me-later.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, privacy, toast } from "../../store";
import { Check, Problem, useId } from "../../ui/controls";
import { day, money, pct, qty } from "../../ui/format";

interface Summary {
  enabled: boolean;
  apy: number | null;
  since: string | null;
  rewards: { date: string; qty: number; price: number }[];
  received_qty: number;
  received_value: number;
  last: string | null;
}

interface Reminder {
  ticker: string;
  since: string;
  days: number;
  est_qty: number | null;
  est_value: number | null;
}

export function StakingPanel({ ticker }: { ticker: string }) {
  const [s, setS] = useState<Summary | null>(null);
  const [due, setDue] = useState<Reminder | null>(null);
  const [apy, setApy] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [bump, setBump] = useState(0);
  const id = useId("apy");
  useEffect(() => {
    api.get<{ staking?: Summary }>(`/api/asset/CR/${encodeURIComponent(ticker)}`).then(
      (a) => {
        setS(a.staking ?? null);
        setApy(a.staking?.apy != null ? String(+(a.staking.apy * 100).toFixed(6)) : "");
      },
      (e) => setError(message(e)),
    );
    api.get<{ pending: Reminder[] }>("/api/staking").then(
      (p) => setDue(p.pending.find((r) => r.ticker.toUpperCase() === ticker.toUpperCase()) ?? null),
      () => setDue(null),
    );
  }, [ticker, bump, dataVersion.value]);
  const again = () => setBump((b) => b + 1);
  const share = () => (apy.trim() === "" ? "" : Number(apy.replace(",", ".")) / 100);
  async function run(f: () => Promise<unknown>, done?: string) {
    setError(null);
    try {
      await f();
      if (done) toast(done);
      again();
    } catch (e) {
      setError(message(e));
    }
  }
  if (!s) return <Problem id="staking-problem" text={error} />;
  const hidden = privacy.value;
  return (
    <section class="card" aria-labelledby="asset-staking" data-testid="staking-panel">
      <h2 id="asset-staking">{t("Staking")}</h2>
      <Check label={t("This coin is staked")} checked={s.enabled}
        onChange={(on) => run(() => api.put(`/api/staking/${encodeURIComponent(ticker)}`, { enabled: on, apy: share() }))} />
      <form class="row" onSubmit={(e) => { e.preventDefault(); run(() => api.put(`/api/staking/${encodeURIComponent(ticker)}`, { apy: share() }), t("Yield saved")); }}>
        <div class="field">
          <label for={id}>{t("Yearly yield (%)")}</label>
          <input id={id} inputMode="decimal" value={apy} onInput={(e) => setApy((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <button type="submit" disabled={!s.enabled}>{t("Save the yield")}</button>
      </form>
      <dl class="facts">
        {s.enabled && s.since ? (<><dt>{t("Staked since")}</dt><dd>{day(s.since)}</dd></>) : null}
        {s.apy != null ? (<><dt>{t("Yearly yield")}</dt><dd>{pct(s.apy, 2)}</dd></>) : null}
        <dt>{t("Rewards received")}</dt>
        <dd class="num" data-testid="staking-received">{qty(s.received_qty)} {ticker}</dd>
        <dt>{t("Their value when received")}</dt>
        <dd class="num">{money(s.received_value, "USD", hidden)}</dd>
        {s.last ? (<><dt>{t("Last reward")}</dt><dd>{day(s.last)}</dd></>) : null}
      </dl>
      {due ? (
        <div class="notice" role="group" aria-label={t("Rewards to record")}>
          <p>
            {t("{n} days since {date}: record the rewards received as Reward entries in the Ledger.", { n: due.days, date: day(due.since) })}
            {due.est_qty != null ? " " + t("About {q} {ticker} by the yield.", { q: qty(due.est_qty), ticker }) : ""}
          </p>
          <button type="button" onClick={() => run(() => api.post("/api/staking/ack", { ticker }), t("We will remind you in 30 days"))}>
            {t("Remind me later")}
          </button>
        </div>
      ) : null}
      <Problem id="staking-problem" text={error} />
    </section>
  );
}
