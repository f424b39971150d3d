// Label chips beside a holding or an account, and the label filter that
// Holdings and the Ledger put above their tables.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion } from "../../store";
import { useId } from "../../ui/controls";

export interface Label {
  id: number;
  name: string;
  color: string;
  icon: string;
  count: number;
}

export interface LabelList {
  labels: Label[];
  links: Record<string, number[]>;
  colors: string[];
  icons: string[];
  reports: { id: number; name: string; labels: number[]; mode: string }[];
}

// The label list of the current data version, shared by every chip.
export const labelList = signal<LabelList | null>(null);
let askedAt = "";

export function useLabels(): LabelList | null {
  useEffect(() => {
    if (askedAt === dataVersion.value && labelList.value) return;
    askedAt = dataVersion.value;
    api.get<LabelList>("/api/labels").then(
      (l) => (labelList.value = l),
      () => {},
    );
  }, [dataVersion.value]);
  return labelList.value;
}

// The ref a label is put on: "a:" and the account id for an account row,
// else "h:" with the market and ticker.
export function refOf(r: { kind?: string; account_id?: number | null; id?: number | string | null; market?: string | null; ticker?: string | null }): string {
  if (r.kind === "balance" || r.kind === "pension" || r.kind === "account") return `a:${r.account_id || r.id}`;
  return `h:${r.market ?? ""}/${r.ticker ?? ""}`;
}

export function LabelChips({ refKey }: { refKey: string }) {
  const l = labelList.value;
  const ids = l?.links[refKey] ?? [];
  if (!l || !ids.length) return null;
  return (
    <span class="chips">
      {ids.map((id) => {
        const lab = l.labels.find((x) => x.id === id);
        return lab ? (
          <span key={id} class={`chip color-${lab.color}`} data-icon={lab.icon}>
            {lab.name}
          </span>
        ) : null;
      })}
    </span>
  );
}

// The filter a person picks: label ids and "any" or "all".
export interface Pick {
  ids: number[];
  mode: "any" | "all";
}
export const picked = signal<Pick>({ ids: [], mode: "any" });

// Whether a ref passes the filter; everything passes without one.
export function passes(refKey: string, p: Pick = picked.value, l: LabelList | null = labelList.value): boolean {
  if (!p.ids.length || !l) return true;
  const have = l.links[refKey] ?? [];
  return p.mode === "all" ? p.ids.every((i) => have.includes(i)) : p.ids.some((i) => have.includes(i));
}

export function LabelFilter() {
  const l = useLabels();
  const id = useId("lf");
  if (!l || !l.labels.length) return null;
  const p = picked.value;
  return (
    <div class="label-filter" role="group" aria-label={t("Filter by label")} data-testid="label-filter">
      {l.labels.map((lab) => {
        const on = p.ids.includes(lab.id);
        return (
          <button
            key={lab.id}
            type="button"
            class={`chip color-${lab.color}`}
            aria-pressed={on ? "true" : "false"}
            onClick={() => (picked.value = { ...p, ids: on ? p.ids.filter((x) => x !== lab.id) : [...p.ids, lab.id] })}
          >
            {lab.name}
          </button>
        );
      })}
      <label for={id}>{t("Match")}</label>
      <select id={id} value={p.mode} onChange={(e) => (picked.value = { ...p, mode: (e.currentTarget as HTMLSelectElement).value === "all" ? "all" : "any" })}>
        <option value="any">{t("Any of them")}</option>
        <option value="all">{t("All of them")}</option>
      </select>
    </div>
  );
}
