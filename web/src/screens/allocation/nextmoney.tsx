// Next money: how to split an amount toward the allocation targets,
// biggest gap first, and on request what would sit each group on target.
import { useState } from "preact/hooks";
import { lang, t } from "../../i18n";
import { pair, privacy } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Check, Section, Select, useId } from "../../ui/controls";
import { money, pct } from "../../ui/format";

interface SplitRow {
  id: string;
  name: string;
  target: number;
  now: number;
  share_now: number;
  add: number;
  share_after: number;
  buy: number;
  sell: number;
}

interface Split {
  ok: boolean;
  no_targets?: boolean;
  why?: string;
  amount?: number;
  ccy?: string;
  rows?: SplitRow[];
  untargeted?: SplitRow[];
  disclaimer?: Record<string, string>;
}

export function NextMoney() {
  const [amount, setAmount] = useState("");
  const [asked, setAsked] = useState<string | null>(null);
  const [cur, setCur] = useState(pair.value.main);
  const [mix, setMix] = useState(false);
  const [rebalance, setRebalance] = useState(false);
  const id = useId("amount");
  const [s, error] = useAnswer<Split>(asked, false);
  const hide = privacy.value;
  function ask(e?: Event) {
    e?.preventDefault();
    const a = amount.trim().replace(/\s/g, "");
    const q = new URLSearchParams({ amount: a || (rebalance ? "0" : ""), ccy: cur });
    if (mix) q.set("mix", "1");
    if (rebalance) q.set("sell", "1");
    setAsked("/api/next-money?" + q.toString());
  }
  const currencies = [pair.value.main, pair.value.beside].filter((c, i, a) => a.indexOf(c) === i);
  const rows = s?.ok ? [...(s.rows ?? []), ...(s.untargeted ?? [])] : [];
  return (
    <div class="screen nextmoney">
      <h1>{t("Next money")}</h1>
      <Section title={t("Where to put new money")}>
        <form onSubmit={ask} data-testid="next-form">
          <div class="field">
            <label for={id}>{t("Amount")}</label>
            <input id={id} inputMode="decimal" value={amount} aria-describedby={`${id}-p`} onInput={(e) => setAmount((e.currentTarget as HTMLInputElement).value)} />
          </div>
          <Select label={t("Currency")} value={cur} choices={currencies.map((c) => ({ value: c, label: c }))} onChange={setCur} />
          <Check label={t("Use my current mix as the targets")} checked={mix} onChange={setMix} />
          <Check label={t("Show what to buy and sell to sit on target")} checked={rebalance} onChange={setRebalance} />
          <button type="submit">{t("Split")}</button>
          <p id={`${id}-p`} class="problem" role={error ? "alert" : undefined}>
            {error ?? ""}
          </p>
        </form>
        {s && !s.ok ? <p>{s.why}</p> : null}
        {s?.ok ? (
          <>
            <div class="wide" tabIndex={0}>
              <table data-testid="split">
                <caption class="visually-hidden">{t("Split by group")}</caption>
                <thead>
                  <tr>
                    <th scope="col">{t("Group")}</th>
                    <th scope="col" class="num">{t("Target")}</th>
                    <th scope="col" class="num">{t("Share now")}</th>
                    <th scope="col" class="num">{t("Add")}</th>
                    <th scope="col" class="num">{t("Share after")}</th>
                    {rebalance ? <th scope="col" class="num">{t("Buy")}</th> : null}
                    {rebalance ? <th scope="col" class="num">{t("Sell")}</th> : null}
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r) => (
                    <tr key={r.id} data-group={r.id}>
                      <th scope="row">{r.name}</th>
                      <td class="num">{pct(r.target, 2)}</td>
                      <td class="num">{pct(r.share_now, 2)}</td>
                      <td class="num">{money(r.add, s.ccy ?? cur, hide)}</td>
                      <td class="num">{pct(r.share_after, 2)}</td>
                      {rebalance ? <td class="num">{money(r.buy, s.ccy ?? cur, hide)}</td> : null}
                      {rebalance ? <td class="num">{money(r.sell, s.ccy ?? cur, hide)}</td> : null}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <p class="hint">{s.disclaimer?.[lang() === "tr" ? "tr" : "en"]}</p>
          </>
        ) : null}
      </Section>
    </div>
  );
}
