// Currency risk: how much of net worth moves with the lira, the dollar, the
// euro and gold, owned less owed, and what a few simple moves would do.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { pair, privacy, side } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Section, useId } from "../../ui/controls";
import { money, num, pct } from "../../ui/format";

export interface CcyGroup {
  id: string;
  try: number;
  usd: number;
  owned_try: number;
  owed_try: number;
  share: number | null;
}

export interface WhatIf {
  id: string;
  label: string;
  move: number;
  default: number;
  try: number;
  usd: number;
  share: number | null;
  pct_try: number | null;
  pct_usd: number | null;
}

export interface CcyExposure {
  groups: CcyGroup[];
  total_try: number;
  total_usd: number;
  whatif: WhatIf[];
  usdtry: number;
  home: string;
  other: string;
  note: string | null;
}

function groupName(id: string): string {
  if (id === "Gold") return t("Gold and metals");
  if (id === "Other") return t("Other currencies");
  return id;
}

function sign(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v) || v === 0) return "num";
  return v > 0 ? "num gain" : "num loss";
}

function MoveInput({ m, onSet }: { m: WhatIf; onSet: (v: string) => void }) {
  const id = useId("move");
  const [v, setV] = useState(num(m.move, 0));
  return (
    <>
      <label class="visually-hidden" for={id}>
        {t("Move of {name} in percent", { name: m.label })}
      </label>
      <input
        id={id}
        class="move"
        inputMode="decimal"
        size={5}
        value={v}
        onInput={(e) => setV((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") onSet(v);
        }}
        onBlur={() => onSet(v)}
      />
    </>
  );
}

export function CurrencyRisk() {
  const [sizes, setSizes] = useState<Record<string, string>>({});
  const q = Object.entries(sizes)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .join("&");
  const [e, error] = useAnswer<CcyExposure>("/api/currency-exposure" + (q ? "?" + q : ""));
  const hide = privacy.value;
  const main = side.value === "main";
  const cur = main ? pair.value.main : pair.value.beside;
  return (
    <div class="screen fxrisk">
      <h1>{t("Currency risk")}</h1>
      {error ? <p role="alert">{error}</p> : null}
      {e ? (
        <>
          <Section title={t("Net worth by currency")}>
            <p>
              {t("Net worth considered")}: <span data-testid="total">{money(main ? e.total_try : e.total_usd, cur, hide)}</span>
            </p>
            {e.groups.length ? (
              <div class="wide" tabIndex={0}>
                <table data-testid="groups">
                  <caption class="visually-hidden">{t("Owned and owed by currency")}</caption>
                  <thead>
                    <tr>
                      <th scope="col">{t("Currency")}</th>
                      <th scope="col" class="num">{t("Owned in {ccy}", { ccy: pair.value.main })}</th>
                      <th scope="col" class="num">{t("Owed in {ccy}", { ccy: pair.value.main })}</th>
                      <th scope="col" class="num">{t("Net in {ccy}", { ccy: cur })}</th>
                      <th scope="col" class="num">{t("Share")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {e.groups.map((g) => (
                      <tr key={g.id} data-group={g.id}>
                        <th scope="row">{groupName(g.id)}</th>
                        <td class="num">{money(g.owned_try, pair.value.main, hide)}</td>
                        <td class="num">{money(g.owed_try, pair.value.main, hide)}</td>
                        <td class={sign(main ? g.try : g.usd)}>{money(main ? g.try : g.usd, cur, hide)}</td>
                        <td class="num">{pct(g.share, 2)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : (
              <p>{t("Nothing held or owed yet.")}</p>
            )}
          </Section>
          <Section title={t("What if")}>
            <p class="hint">{t("Arithmetic on today's values, not a forecast. Type your own move and press Enter.")}</p>
            {e.whatif.length ? (
              <div class="wide" tabIndex={0}>
                <table data-testid="whatif">
                  <caption class="visually-hidden">{t("What-if moves")}</caption>
                  <thead>
                    <tr>
                      <th scope="col">{t("Move")}</th>
                      <th scope="col" class="num">{t("Size %")}</th>
                      <th scope="col" class="num">{t("Change in {ccy}", { ccy: pair.value.main })}</th>
                      <th scope="col" class="num">{t("Change in {ccy}", { ccy: pair.value.beside })}</th>
                      <th scope="col" class="num">{t("Share it touches")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {e.whatif.map((m) => (
                      <tr key={m.id} data-move={m.id}>
                        <th scope="row">{m.label}</th>
                        <td class="num">
                          <MoveInput key={`${m.id}-${m.move}`} m={m} onSet={(v) => v !== num(m.move, 0) && setSizes({ ...sizes, [m.id]: v.replace(",", ".").replace("\u2212", "-") })} />
                        </td>
                        <td class={sign(m.try)}>{money(m.try, pair.value.main, hide)}</td>
                        <td class={sign(m.usd)}>{money(m.usd, pair.value.beside, hide)}</td>
                        <td class="num">{pct(m.share, 2)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : null}
            {e.note ? <p>{e.note}</p> : null}
          </Section>
        </>
      ) : null}
    </div>
  );
}
