// Allocation: the money split by what it is invested in, against the
// person's targets, with the targets editor, the proposal carried over from
// the old targets, and the holdings not classified yet with a class picker.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, ccy, message, privacy, side, toast } from "../../store";
import { useAnswer } from "../../ui/answer";
import { Problem, Section, useId } from "../../ui/controls";
import { money, num, pct } from "../../ui/format";

export interface AllocRow {
  id: string;
  name: string;
  try: number;
  usd: number;
  share: number;
  share_classified: number | null;
  plans?: { id: number; label: string; share: number }[];
}

interface Unclassified {
  market: string | null;
  ticker: string | null;
  label: string;
  value_try: number;
}

interface Proposal {
  proposal: { targets: Record<string, number>; left_out: Record<string, number>; total: number } | null;
  now: Record<string, number>;
  groups: Record<string, string>;
  choices: Record<string, string>;
  unclassified: Unclassified[];
}

export const TARGET_GROUPS = ["equity", "fixed_income", "cash", "metals", "crypto", "other"];
const SETTABLE = ["equity", "fixed_income", "money_market", "metals", "mixed"];
const PICKABLE = new Set(["TR", "US", "FN", "PF"]);

// Targets as the settings listing holds them: group -> percent.
export function useTargets(): [Record<string, number>, () => void] {
  const [targets, setTargets] = useState<Record<string, number>>({});
  const [tick, setTick] = useState(0);
  useEffect(() => {
    api.get<Record<string, unknown>>("/api/settings").then(
      (s) => {
        const v = (s.values as Record<string, unknown> | undefined)?.exposure_targets ?? s.exposure_targets;
        setTargets(v && typeof v === "object" ? (v as Record<string, number>) : {});
      },
      () => setTargets({}),
    );
  }, [tick]);
  return [targets, () => setTick(tick + 1)];
}

function TargetsEditor({ groups, targets, proposal, saved }: {
  groups: Record<string, string>;
  targets: Record<string, number>;
  proposal: Proposal["proposal"];
  saved: () => void;
}) {
  const [draft, setDraft] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const pid = useId("targets");
  useEffect(() => {
    const d: Record<string, string> = {};
    for (const g of TARGET_GROUPS) d[g] = targets[g] !== undefined ? String(targets[g]) : "";
    setDraft(d);
  }, [JSON.stringify(targets)]);
  const total = TARGET_GROUPS.reduce((s, g) => s + (Number((draft[g] ?? "").replace(",", ".")) || 0), 0);
  async function save(e: Event) {
    e.preventDefault();
    // Typed with either decimal mark; text that is no number goes as typed,
    // so the refusal is the server's own sentence.
    const value: Record<string, string | number> = {};
    for (const g of TARGET_GROUPS) {
      const typed = (draft[g] ?? "").trim();
      const n = Number(typed.replace(",", "."));
      value[g] = typed === "" || !Number.isFinite(n) ? typed : n;
    }
    try {
      await api.put("/api/settings/exposure_targets", { value });
      setError(null);
      toast(t("Targets saved"));
      saved();
    } catch (x) {
      setError(message(x));
    }
  }
  return (
    <form onSubmit={save} aria-describedby={`${pid}-p`} data-testid="targets">
      {proposal ? (
        <div class="proposal" data-testid="proposal">
          <p>{t("Your earlier targets by holding group, carried over to these groups. Check them and save.")}</p>
          <ul>
            {Object.entries(proposal.targets).map(([g, v]) => (
              <li key={g}>
                {groups[g] ?? g}: {pct(v / 100, 2)}
              </li>
            ))}
            {Object.entries(proposal.left_out).map(([g, v]) => (
              <li key={g}>{t("Left out: {group} {v}", { group: g, v: pct(v / 100, 2) })}</li>
            ))}
          </ul>
          <button
            type="button"
            onClick={() => {
              const d: Record<string, string> = {};
              for (const g of TARGET_GROUPS) d[g] = proposal.targets[g] !== undefined ? String(proposal.targets[g]) : "";
              setDraft(d);
            }}
          >
            {t("Use the proposal")}
          </button>
        </div>
      ) : null}
      <div class="fields">
        {TARGET_GROUPS.map((g) => (
          <div class="field" key={g}>
            <label for={`${pid}-${g}`}>{groups[g] ?? g}</label>
            <input
              id={`${pid}-${g}`}
              inputMode="decimal"
              value={draft[g] ?? ""}
              onInput={(e) => setDraft({ ...draft, [g]: (e.currentTarget as HTMLInputElement).value })}
            />
          </div>
        ))}
      </div>
      <p>
        {t("Total")}: <span data-testid="targets-total">{num(total, 2)}</span>
      </p>
      <button type="submit">{t("Save targets")}</button>
      <Problem id={`${pid}-p`} text={error} />
    </form>
  );
}

function ClassPicker({ row, choices }: { row: Unclassified; choices: Record<string, string> }) {
  const [error, setError] = useState<string | null>(null);
  const id = useId("cls");
  if (!row.market || !row.ticker || !PICKABLE.has(row.market)) return <span>{t("Set up its funds to classify it")}</span>;
  return (
    <>
      <label class="visually-hidden" for={id}>
        {t("Class of {name}", { name: row.label })}
      </label>
      <select
        id={id}
        value=""
        aria-describedby={`${id}-p`}
        onChange={async (e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          try {
            await api.put(`/api/exposure/${row.market}/${encodeURIComponent(row.ticker!)}`, { exposure: v });
            setError(null);
          } catch (x) {
            setError(message(x));
          }
        }}
      >
        <option value="">{t("Choose a class")}</option>
        {SETTABLE.map((c) => (
          <option key={c} value={c}>
            {choices[c] ?? c}
          </option>
        ))}
      </select>
      <Problem id={`${id}-p`} text={error} />
    </>
  );
}

export function Allocation() {
  const [rows, error] = useAnswer<AllocRow[]>("/api/allocation?by=exposure");
  const [prop] = useAnswer<Proposal>("/api/exposure/proposal");
  const [targets, reload] = useTargets();
  const hide = privacy.value;
  const cur = ccy.value;
  const groups = prop?.groups ?? {};
  return (
    <div class="screen allocation">
      <h1>{t("Allocation")}</h1>
      {error ? <p role="alert">{error}</p> : null}
      <Section title={t("By what the money is invested in")}>
        {rows ? (
          <div class="wide" tabIndex={0}>
            <table data-testid="alloc">
              <caption class="visually-hidden">{t("Allocation by group")}</caption>
              <thead>
                <tr>
                  <th scope="col">{t("Group")}</th>
                  <th scope="col" class="num">{t("Value in {ccy}", { ccy: cur })}</th>
                  <th scope="col" class="num">{t("Share")}</th>
                  <th scope="col" class="num">{t("Share of classified")}</th>
                  <th scope="col" class="num">{t("Target")}</th>
                  <th scope="col" class="num">{t("Off target")}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => {
                  const target = targets[r.id];
                  const off = target !== undefined && r.share_classified !== null ? r.share_classified - target / 100 : null;
                  return (
                    <tr key={r.id} data-group={r.id}>
                      <th scope="row">{r.name}</th>
                      <td class="num">{money(side.value === "main" ? r.try : r.usd, cur, hide)}</td>
                      <td class="num">{pct(r.share, 2)}</td>
                      <td class="num">{pct(r.share_classified, 2)}</td>
                      <td class="num">{target !== undefined ? pct(target / 100, 2) : "\u2013"}</td>
                      <td class={off === null ? "num" : off > 0 ? "num gain" : off < 0 ? "num loss" : "num"}>{pct(off, 2)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        ) : null}
        {rows?.find((r) => r.plans)?.plans?.map((p) => (
          <p key={p.id}>{t("{name} counts as mixed until its funds are set up.", { name: p.label })}</p>
        ))}
      </Section>
      <Section title={t("Targets")}>
        <TargetsEditor groups={groups} targets={targets} proposal={prop?.proposal ?? null} saved={reload} />
      </Section>
      <Section title={t("Not classified yet")}>
        {prop && prop.unclassified.length ? (
          <div class="wide" tabIndex={0}>
            <table data-testid="unclassified">
              <caption class="visually-hidden">{t("Holdings not classified yet")}</caption>
              <thead>
                <tr>
                  <th scope="col">{t("Holding")}</th>
                  <th scope="col" class="num">{t("Value in {ccy}", { ccy: "TRY" })}</th>
                  <th scope="col">{t("Class")}</th>
                </tr>
              </thead>
              <tbody>
                {prop.unclassified.map((u) => (
                  <tr key={`${u.market}/${u.ticker}/${u.label}`}>
                    <th scope="row">{u.label}</th>
                    <td class="num">{money(u.value_try, "TRY", hide)}</td>
                    <td>
                      <ClassPicker row={u} choices={prop.choices} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        ) : (
          <p>{t("Every holding is classified.")}</p>
        )}
      </Section>
    </div>
  );
}
