// Benchmarks: the person's money against up to six reference series, each
// had the same money gone there on the same days, with the money-weighted
// return of both sides and the real return against the tax home's prices.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, ccy, message, privacy } from "../../store";
import { go } from "../../router";
import { useAnswer } from "../../ui/answer";
import { Problem, Select } from "../../ui/controls";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, money, pct } from "../../ui/format";
import { RangeSwitch, rangeStart, signClass, type Range } from "../returns/returns";

interface Measure {
  pct: number | null;
  gain?: number | null;
  annual: number | null;
  method: string | null;
  twr?: number | null;
}

export interface Entry {
  id: string;
  label: string;
  source: string;
  freq: string;
  first: string | null;
  last: string | null;
  evds: boolean;
  note?: string;
  missing?: "server" | "history" | "start";
  pct?: number | null;
  annual?: number | null;
  end_value?: number | null;
  diff?: number | null;
  level?: number | null;
  gap?: { from: string | null; to: string } | null;
  path?: [string, number | null, number | null][];
}

export interface Comparison {
  ok: boolean;
  why?: string;
  since: string;
  to: string;
  days: number;
  currency: string;
  start_value: number;
  end_value: number;
  money_in: number;
  money_out: number;
  you: Measure;
  benchmarks: Entry[];
  line: { date: string; you: number | null; value: number | null }[];
  real?: { pct: number | null; annual: number | null; against: string; gap: { from: string | null; to: string } | null };
  home: { cpi_label: string; cpi_source: string };
}

interface Picks {
  choices: { id: string; label: string }[];
  picked: string[];
  default: string[];
  max: number;
}

export const GROUPS: [string, () => string][] = [
  ["tr", () => t("BIST stocks")],
  ["us", () => t("US stocks")],
  ["funds", () => t("Funds and ETFs")],
  ["eurobond", () => t("Eurobond")],
  ["crypto", () => t("Crypto")],
  ["cash", () => t("Cash / deposits")],
  ["metals", () => t("Precious metals")],
  ["retirement", () => t("Retirement")],
  ["property", () => t("Real estate")],
];

function missingText(m: string): string {
  if (m === "server") return t("Needs the central bank's data: use the price server or save an EVDS key in Settings.");
  if (m === "start") return t("Its values start too late for this range.");
  return t("No values stored yet.");
}

function PickEditor({ picks, onSaved }: { picks: Picks; onSaved: () => void }) {
  const [chosen, setChosen] = useState<string[]>(picks.picked);
  const [error, setError] = useState<string | null>(null);
  const save = async (ids: string[] | null) => {
    try {
      await api.put("/api/benchmark/picks", { ids });
      setError(null);
      onSaved();
    } catch (e) {
      setError(message(e));
    }
  };
  return (
    <fieldset class="picks" data-testid="picks">
      <legend>{t("Compare with (up to {n})", { n: picks.max })}</legend>
      {picks.choices.map((c) => (
        <label key={c.id} class="check">
          <input
            type="checkbox"
            value={c.id}
            checked={chosen.includes(c.id)}
            disabled={!chosen.includes(c.id) && chosen.length >= picks.max}
            onChange={(e) => {
              const on = (e.currentTarget as HTMLInputElement).checked;
              setChosen(on ? [...chosen, c.id] : chosen.filter((x) => x !== c.id));
            }}
          />
          {c.label}
        </label>
      ))}
      <div class="actions">
        <button type="button" onClick={() => save(chosen)}>{t("Save")}</button>
        <button type="button" onClick={() => { setChosen(picks.default); save(null); }}>{t("Back to the usual list")}</button>
      </div>
      <Problem id="picks-problem" text={error} />
    </fieldset>
  );
}

function LineChart({ c, hide }: { c: Comparison; hide: boolean }) {
  const measured = c.benchmarks.filter((b) => b.path);
  return (
    <Chart
      label={t("Your money and the same money in each series, in {ccy}", { ccy: c.currency })}
      height={300}
      option={(p: Palette) => ({
        grid: { left: 64, right: 16, top: 40, bottom: 32 },
        legend: { top: 0, textStyle: { color: p.text } },
        tooltip: { trigger: "axis", valueFormatter: (v: number) => amountTip(v, c.currency) },
        xAxis: { type: "time", ...axisStyle(p) },
        yAxis: { type: "value", scale: true, ...axisStyle(p), axisLabel: { color: p.muted, formatter: hide ? () => "•••" : amountAxis(0) } },
        series: [
          { name: t("Your money"), type: "line", showSymbol: false, lineStyle: { width: 3, color: p.accent }, data: c.line.map((x) => [x.date, x.value]) },
          ...measured.map((b, i) => ({
            name: b.label,
            type: "line",
            showSymbol: false,
            lineStyle: { width: 1.5, type: i % 2 ? "dashed" : "solid", color: p.series[(i + 1) % p.series.length] },
            data: (b.path ?? []).map((x) => [x[0], x[2]]),
          })),
        ],
      })}
    />
  );
}

export function Benchmarks() {
  const [range, setRange] = useState<Range>("1Y");
  const [group, setGroup] = useState("");
  const [tick, setTick] = useState(0);
  const cur = ccy.value;
  const hide = privacy.value;
  const base = group ? `/api/benchmark/group/${group}` : "/api/benchmark";
  const from = rangeStart(range, "1970-01-01");
  const [c, error] = useAnswer<Comparison>(`${base}?from=${from}&ccy=${cur}&v=${tick}`);
  const [picks] = useAnswer<Picks>(`/api/benchmark/picks?v=${tick}`);
  return (
    <div class="screen benchmarks">
      <h1>{t("Benchmarks")}</h1>
      <section class="card" aria-labelledby="bench-h">
        <h2 id="bench-h">{t("Your money against the same money elsewhere")}</h2>
        <p class="hint">{t("What your money was worth at the start, and every deposit and withdrawal on its own day, put into each series instead.")}</p>
        <div class="toolbar">
          <RangeSwitch value={range} onChange={setRange} />
          <Select
            label={t("Part of the portfolio")}
            value={group}
            choices={[{ value: "", label: t("Whole portfolio") }, ...GROUPS.map(([id, name]) => ({ value: id, label: name() }))]}
            onChange={setGroup}
          />
          {group ? <button type="button" class="link" onClick={() => go(`group/${group}`)}>{t("Open the group")}</button> : null}
        </div>
        <Problem id="bench-problem" text={error} />
        {c && !c.ok ? <p data-testid="bench-why">{c.why}</p> : null}
        {c && c.ok ? (
          <>
            <p>{t("From {from} to {to}", { from: day(c.since), to: day(c.to) })}</p>
            <dl class="facts" data-testid="bench-you">
              <dt>{t("Your return")}</dt>
              <dd class={signClass(c.you.pct)} data-figure="you-pct">{pct(c.you.pct, 2)}</dd>
              {c.you.annual !== null ? (<><dt>{t("Yearly")}</dt><dd class={signClass(c.you.annual)}>{pct(c.you.annual, 2)}</dd></>) : null}
              <dt>{t("Time-weighted")}</dt>
              <dd class={signClass(c.you.twr)}>{pct(c.you.twr, 2)}</dd>
              <dt>{t("Worth at the start")}</dt>
              <dd class="num">{money(c.start_value, cur, hide)}</dd>
              <dt>{t("Worth at the end")}</dt>
              <dd class="num" data-figure="end-value">{money(c.end_value, cur, hide)}</dd>
              <dt>{t("Money added")}</dt>
              <dd class="num">{money(c.money_in, cur, hide)}</dd>
              <dt>{t("Taken out")}</dt>
              <dd class="num">{money(c.money_out, cur, hide)}</dd>
              {c.real ? (
                <>
                  <dt>{t("Real return against {what}", { what: c.home.cpi_label })}</dt>
                  <dd class={signClass(c.real.pct)} data-figure="real-pct">{pct(c.real.pct, 2)}</dd>
                </>
              ) : null}
            </dl>
            <div class="wide">
              <table data-testid="bench-table">
                <caption class="visually-hidden">{t("Benchmarks")}</caption>
                <thead>
                  <tr>
                    <th scope="col">{t("Series")}</th>
                    <th scope="col" class="num">{t("Return on the same money")}</th>
                    <th scope="col" class="num">{t("Yearly")}</th>
                    <th scope="col" class="num">{t("Worth at the end")}</th>
                    <th scope="col" class="num">{t("You ahead by")}</th>
                    <th scope="col" class="num">{t("The series itself")}</th>
                    <th scope="col">{t("Note")}</th>
                  </tr>
                </thead>
                <tbody>
                  {c.benchmarks.map((b) => (
                    <tr key={b.id} data-id={b.id}>
                      <th scope="row" title={b.source}>{b.label}</th>
                      <td class={signClass(b.pct)} data-figure="pct">{b.missing ? "—" : pct(b.pct, 2)}</td>
                      <td class={signClass(b.annual)}>{b.missing ? "—" : pct(b.annual, 2)}</td>
                      <td class="num" data-figure="end">{b.missing ? "—" : money(b.end_value, cur, hide)}</td>
                      <td class={signClass(b.diff)}>{b.missing ? "—" : money(b.diff, cur, hide)}</td>
                      <td class={signClass(b.level)}>{b.missing ? "—" : pct(b.level, 2)}</td>
                      <td class="note">
                        {b.missing ? missingText(b.missing) : null}
                        {b.gap ? t("Last value {day}: flat since then.", { day: day(b.gap.from) }) : null}
                        {b.note ? <span class="hint"> {b.note}</span> : null}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <LineChart c={c} hide={hide} />
          </>
        ) : null}
      </section>
      {picks ? (
        <section class="card" aria-labelledby="picks-h">
          <h2 id="picks-h">{t("Series to compare with")}</h2>
          <PickEditor key={picks.picked.join(",")} picks={picks} onSaved={() => setTick(tick + 1)} />
        </section>
      ) : null}
    </div>
  );
}
