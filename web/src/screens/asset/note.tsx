// The holding's note in the asset window: why it was bought, a day to look
// at it again, and how the price moved since the reason was written.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, toast } from "../../store";
import { DayInput, Problem, useId } from "../../ui/controls";
import { day, pct } from "../../ui/format";

export interface HoldingNote {
  reason: string;
  look_on: string | null;
  set_on: string;
  since_pct: number | null;
}

export function NoteCard({ market, ticker, note }: { market: string; ticker: string; note: HoldingNote | null | undefined }) {
  const [reason, setReason] = useState(note?.reason ?? "");
  const [look, setLook] = useState(note?.look_on ?? "");
  const [error, setError] = useState<string | null>(null);
  const id = useId("note");
  useEffect(() => {
    setReason(note?.reason ?? "");
    setLook(note?.look_on ?? "");
  }, [note?.reason, note?.look_on]);
  return (
    <section class="card" aria-labelledby={id} data-testid="note">
      <h2 id={id}>{t("Why you hold it")}</h2>
      {note && note.reason ? (
        <p class="hint">
          {t("Written on {day}", { day: day(note.set_on) })}
          {note.since_pct !== null ? ` · ${t("Price since then: {pct}", { pct: pct(note.since_pct, 1) })}` : ""}
        </p>
      ) : null}
      <form
        onSubmit={async (e) => {
          e.preventDefault();
          try {
            await api.put(`/api/holding-note/${market}/${encodeURIComponent(ticker)}`, { reason, look_on: look });
            setError(null);
            toast(t("Note saved"));
          } catch (x) {
            setError(message(x));
          }
        }}
      >
        <label for={`${id}-r`}>{t("Reason")}</label>
        <textarea id={`${id}-r`} maxLength={500} value={reason} onInput={(e) => setReason((e.currentTarget as HTMLTextAreaElement).value)} />
        <label for={`${id}-d`}>{t("Look at it again on")}</label>
        <DayInput id={`${id}-d`} value={look} onChange={setLook} describedBy={`${id}-p`} />
        <button type="submit">{t("Save note")}</button>
        <Problem id={`${id}-p`} text={error} />
      </form>
    </section>
  );
}
