// Shared form pieces: every control has a label, and a refused change shows
// the server's sentence right under the control that was refused.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import { day, readDay } from "./format";

let seq = 0;
export function useId(prefix: string): string {
  const [id] = useState(() => `${prefix}-${++seq}`);
  return id;
}

export function Problem({ id, text }: { id: string; text: string | null }) {
  return (
    <p id={id} class="problem" role={text ? "alert" : undefined}>
      {text ?? ""}
    </p>
  );
}

export interface Choice {
  value: string;
  label: string;
}

export function Select(props: {
  label: string;
  value: string;
  choices: Choice[];
  onChange: (v: string) => void;
  error?: string | null;
  hint?: string;
}) {
  const id = useId("sel");
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      <select
        id={id}
        value={props.value}
        aria-invalid={props.error ? "true" : undefined}
        aria-describedby={`${id}-p`}
        onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value)}
      >
        {props.choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      {props.hint ? <p class="hint">{props.hint}</p> : null}
      <Problem id={`${id}-p`} text={props.error ?? null} />
    </div>
  );
}

export function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void; error?: string | null; disabled?: boolean }) {
  const id = useId("chk");
  return (
    <div class="field check">
      <input
        id={id}
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        aria-describedby={`${id}-p`}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <label for={id}>{props.label}</label>
      <Problem id={`${id}-p`} text={props.error ?? null} />
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ComponentChildren }) {
  const id = useId("sec");
  return (
    <section class="card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

// A day field that reads days as the person types them ("15.05.2026",
// "15 Mayıs 2026") and shows them as the page writes them; the browser's own
// date field would show its locale's order (mm/dd/yyyy). `onChange` gets the
// day as "YYYY-MM-DD", the text itself while it reads as no day (so the
// server's sentence says why), or "" when blank.
export function DayInput(props: {
  id: string;
  value: string;
  onChange: (v: string) => void;
  describedBy?: string;
  required?: boolean;
  invalid?: boolean;
}) {
  const shown = (v: string) => (readDay(v) ? day(readDay(v)) : v);
  const [text, setText] = useState(() => shown(props.value));
  // A value set from outside (a reset, a row to change) replaces the text.
  useEffect(() => {
    if ((readDay(text) ?? text.trim()) !== props.value) setText(shown(props.value));
  }, [props.value]);
  return (
    <input
      id={props.id}
      type="text"
      inputMode="text"
      autoComplete="off"
      placeholder={t("dd.mm.yyyy")}
      value={text}
      required={props.required}
      aria-invalid={props.invalid ? "true" : undefined}
      aria-describedby={props.describedBy}
      onInput={(e) => {
        const v = (e.currentTarget as HTMLInputElement).value;
        setText(v);
        props.onChange(v.trim() === "" ? "" : readDay(v) ?? v);
      }}
      onBlur={() => {
        if (readDay(text)) setText(shown(text));
      }}
    />
  );
}
