// Shared form pieces: every control has a label, and a refused change shows
// the server's sentence right under the control that was refused.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";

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
