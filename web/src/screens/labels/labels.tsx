// Labels: make, rename, recolour and delete labels, put them on holdings
// and accounts, and keep label filters as saved reports.
import { useState } from "preact/hooks";
import { t, tn } from "../../i18n";
import { api, message, toast } from "../../store";
import { Problem, Section, Select, useId } from "../../ui/controls";
import { useLabels, type Label } from "./chips";

function useSend(): [string | null, (f: () => Promise<unknown>, done: string) => Promise<boolean>] {
  const [error, setError] = useState<string | null>(null);
  return [
    error,
    async (f, done) => {
      try {
        await f();
        setError(null);
        toast(done);
        return true;
      } catch (e) {
        setError(message(e));
        return false;
      }
    },
  ];
}

function LabelRow({ lab, colors, icons }: { lab: Label; colors: string[]; icons: string[] }) {
  const [name, setName] = useState(lab.name);
  const [error, send] = useSend();
  const id = useId("lab");
  return (
    <li class="label-row" data-label={lab.id}>
      <span class={`chip color-${lab.color}`} data-icon={lab.icon}>
        {lab.name}
      </span>{" "}
      <span>{tn("{n} item", "{n} items", lab.count)}</span>
      <label class="visually-hidden" for={id}>
        {t("Name of {name}", { name: lab.name })}
      </label>
      <input id={id} value={name} aria-describedby={`${id}-p`} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
      <button type="button" onClick={() => send(() => api.put(`/api/labels/${lab.id}`, { name }), t("Saved"))}>
        {t("Rename")}
      </button>
      <Select label={t("Colour")} value={lab.color} choices={colors.map((c) => ({ value: c, label: c }))} onChange={(v) => send(() => api.put(`/api/labels/${lab.id}`, { color: v }), t("Saved"))} />
      <Select label={t("Symbol")} value={lab.icon} choices={icons.map((c) => ({ value: c, label: c }))} onChange={(v) => send(() => api.put(`/api/labels/${lab.id}`, { icon: v }), t("Saved"))} />
      <button type="button" onClick={() => send(() => api.del(`/api/labels/${lab.id}`), t("Label deleted"))}>
        {t("Delete")}
      </button>
      <Problem id={`${id}-p`} text={error} />
    </li>
  );
}

export function Labels() {
  const l = useLabels();
  const [name, setName] = useState("");
  const [ref, setRef] = useState("");
  const [ids, setIds] = useState<number[]>([]);
  const [report, setReport] = useState("");
  const [error, send] = useSend();
  const nid = useId("new");
  const rid = useId("ref");
  const pid = useId("rep");
  return (
    <div class="screen labels">
      <h1>{t("Labels")}</h1>
      <Section title={t("Your labels")}>
        <form
          onSubmit={async (e) => {
            e.preventDefault();
            if (await send(() => api.post("/api/labels", { name }), t("Label added"))) setName("");
          }}
        >
          <label for={nid}>{t("New label")}</label>
          <input id={nid} value={name} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
          <button type="submit">{t("Add label")}</button>
        </form>
        <Problem id={`${nid}-p`} text={error} />
        <ul class="label-list">
          {(l?.labels ?? []).map((lab) => (
            <LabelRow key={`${lab.id}-${lab.name}-${lab.color}-${lab.icon}`} lab={lab} colors={l!.colors} icons={l!.icons} />
          ))}
        </ul>
      </Section>
      <Section title={t("Put labels on a holding or an account")}>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            send(() => api.put("/api/labels/assign", { ref, labels: ids }), t("Saved"));
          }}
        >
          <label for={rid}>{t("Holding (such as h:US/SCHD) or account (such as a:12)")}</label>
          <input
            id={rid}
            value={ref}
            onInput={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              setRef(v);
              setIds(l?.links[v] ?? []);
            }}
          />
          <fieldset>
            <legend>{t("Labels")}</legend>
            {(l?.labels ?? []).map((lab) => (
              <label key={lab.id} class="check">
                <input
                  type="checkbox"
                  checked={ids.includes(lab.id)}
                  onChange={(e) => setIds((e.currentTarget as HTMLInputElement).checked ? [...ids, lab.id] : ids.filter((x) => x !== lab.id))}
                />
                {lab.name}
              </label>
            ))}
          </fieldset>
          <button type="submit">{t("Save labels")}</button>
        </form>
      </Section>
      <Section title={t("Saved reports")}>
        <ul>
          {(l?.reports ?? []).map((r) => (
            <li key={r.id}>
              {r.name}{" "}
              <button type="button" onClick={() => send(() => api.del(`/api/reports/${r.id}`), t("Deleted"))}>
                {t("Delete")}
              </button>
            </li>
          ))}
        </ul>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            send(() => api.post("/api/reports", { name: report, labels: ids, mode: "any" }), t("Saved"));
          }}
        >
          <label for={pid}>{t("Save the labels ticked above as a report named")}</label>
          <input id={pid} value={report} onInput={(e) => setReport((e.currentTarget as HTMLInputElement).value)} />
          <button type="submit">{t("Save report")}</button>
        </form>
      </Section>
    </div>
  );
}
