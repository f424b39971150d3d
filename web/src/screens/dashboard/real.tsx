// The "real growth" headline: the return of the last year against the tax
// home's consumer prices, from the same answer as the Returns screen.
import { t } from "../../i18n";
import { useAnswer } from "../../ui/answer";
import { day, pct } from "../../ui/format";
import { signClass } from "../returns/returns";

interface Real {
  pct: number | null;
  annual: number | null;
  label: string;
  source: string;
  gap: { from: string | null; to: string } | null;
}

export function RealHeadline() {
  const [a] = useAnswer<{ range: { since: string; to: string } | null; real: Real | null }>(
    "/api/returns?from=1970-01-01&only=range",
  );
  const r = a?.real ?? null;
  return (
    <section class="card headline" aria-labelledby="real-h">
      <h2 id="real-h">{t("Growth after inflation")}</h2>
      <p class={`figure big ${signClass(r?.pct)}`} data-figure="real">
        {r ? pct(r.pct, 2) : "—"}
      </p>
      {a?.range && r ? (
        <p class="lead">{t("From {from} to {to}, against {what}", { from: day(a.range.since), to: day(a.range.to), what: r.label })}</p>
      ) : null}
      {a && !r ? <p class="hint">{t("Needs a year of history and the inflation series of your tax home.")}</p> : null}
      {r?.gap ? <p class="hint">{t("Inflation known up to {day}.", { day: day(r.gap.from) })}</p> : null}
    </section>
  );
}
