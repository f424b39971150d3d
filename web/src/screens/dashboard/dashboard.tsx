// Dashboard: net worth less debts with its changes, the net-worth line with
// its history figures, and the cards where the person placed them.
import { Fragment } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, ccy, dataVersion, job, message, pair, privacy, side } from "../../store";
import { Problem, Section } from "../../ui/controls";
import { Chart, amountAxis, amountTip, axisStyle, type Palette } from "../../ui/chart";
import { day, money, num, pct } from "../../ui/format";
import { plus, signClass } from "../holdings/marks";
import { Change, Unpriced, cardBody, cardTitle, type Extra, type View } from "./cards";
import { RANGES, inRange, pick, type DashboardAnswer, type HistoryPoint, type HistoryStats, type Range } from "./data";
import { RealHeadline } from "./real";
import { AREAS, TOP_MAX, hide, moveTo, resolve, shift, show, type Area, type Card, type Layout } from "./layout";

function rangeLabel(r: Range): string {
  switch (r) {
    case "1M": return t("1M");
    case "3M": return t("3M");
    case "1Y": return t("1Y");
    case "5Y": return t("5Y");
    case "ALL": return t("All");
  }
}

function areaLabel(a: Area): string {
  switch (a) {
    case "top": return t("Top row");
    case "main": return t("Main column");
    case "side": return t("Side column");
    case "bottom": return t("Bottom row");
  }
}

function Headline({ d, v }: { d: DashboardAnswer; v: View }) {
  const n = d.networth;
  const total = pick(n, v.side, "total");
  const s = d.stats ?? {};
  return (
    <section class="card headline" aria-labelledby="networth-h">
      <h2 id="networth-h">{n.debts ? t("Net worth less debts") : t("Net worth")}</h2>
      <p class={`figure big ${total !== null && total < 0 ? "loss" : ""}`} data-figure="networth">
        {money(total, v.ccy, v.hidden)}
      </p>
      {n.debts ? (
        <p class="lead" data-figure="owned">
          {t("Owned {owned} · owed {owed}", { owned: money(pick(n, v.side, "assets"), v.ccy, v.hidden), owed: money(pick(n.debts, v.side, "total"), v.ccy, v.hidden) })}
        </p>
      ) : null}
      <div class="changes">
        <Change c={s.vs_yesterday} v={v} label={t("Since yesterday")} />
        <Change c={s.vs_last} v={v} label={t("In a week")} />
        <Change c={s.vs_month} v={v} label={t("In a month")} />
        <Change c={s.ytd} v={v} label={t("This year")} />
      </div>
      {!s.vs_yesterday ? <p class="hint">{t("Changes show once the history holds a day before today.")}</p> : null}
      <Unpriced d={d} />
    </section>
  );
}

// ECharts reads "YYYY-MM-DD" as local midnight and hands the axis that time.
function localDay(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function HistoryChart({ points, v }: { points: HistoryPoint[]; v: View }) {
  const [range, setRange] = useState<Range>("1Y");
  const shown = useMemo(() => inRange(points, range), [points, range]);
  const key = v.side === "main" ? "total_try" : "total_usd";
  // Made again only when the points or the currency change, so that the
  // line is not drawn anew each time another part of the screen arrives.
  const option = useMemo(
    () => (p: Palette) => ({
      grid: { left: 64, right: 40, top: 28, bottom: 32 },
      tooltip: {
        trigger: "axis",
        formatter: (o: { data: [string, number] }[]) => (o.length ? `${day(o[0].data[0])}<br/>${amountTip(o[0].data[1], v.ccy)}` : ""),
      },
      xAxis: {
        type: "time",
        ...axisStyle(p),
        splitLine: { show: false },
        axisLabel: { color: p.muted, hideOverlap: true, formatter: (ms: number) => day(localDay(ms)) },
      },
      // The axis names its currency; whole units at least, so a flat line never reads 1, 1, 0.
      yAxis: { type: "value", scale: true, name: v.ccy, minInterval: 1, ...axisStyle(p), nameTextStyle: { color: p.muted }, axisLabel: { color: p.muted, formatter: amountAxis(0) } },
      series: [
        {
          type: "line",
          showSymbol: false,
          sampling: "lttb",
          lineStyle: { width: 2, color: p.accent },
          areaStyle: { color: p.accent, opacity: 0.15 },
          data: shown.map((x) => [x.date, x[key]]),
        },
      ],
    }),
    [shown, key, v.ccy],
  );
  return (
    <div class="history">
      <div class="switch" role="group" aria-label={t("Range")}>
        {RANGES.map((r) => (
          <button key={r} type="button" aria-pressed={range === r ? "true" : "false"} onClick={() => setRange(r)}>
            {rangeLabel(r)}
          </button>
        ))}
      </div>
      <Chart option={option} label={t("Net worth over time in {currency}", { currency: v.ccy })} height={280} />
    </div>
  );
}

// The peak, the last one and two years with their pace, and each year's change.
// The jobs that build the net-worth history: the day rates and closes it is
// valued with, then the points themselves.
const HISTORY_JOBS = ["rates_history", "history", "history_all", "rebuild_first", "rebuild"];

// While the history is being built the chart says so, with the job's progress.
function HistoryProgress() {
  const j = job.value;
  const running = !!j.busy && !!j.job && HISTORY_JOBS.includes(j.job);
  const queued = (j.waiting ?? []).some((w) => HISTORY_JOBS.includes(w));
  if (!running && !queued) return null;
  const share = running && j.total ? t("{done} of {total}", { done: num(j.done ?? 0, 0), total: num(j.total, 0) }) : "";
  return (
    <p class="hint" role="status" data-testid="history-progress">
      {running
        ? t("The history is being worked out: {step} {share}", { step: j.label || t("Working in the background"), share }).trim()
        : t("The history will be worked out after the work before it.")}
    </p>
  );
}

function Stats({ s, v, beside }: { s: HistoryStats; v: View; beside: string }) {
  if (!s.peak) return null;
  // The peak in the currency chosen: the lira's own when it is shown.
  const lira = v.side === "main" && s.peak_try;
  const peak = lira
    ? { value: s.peak_try!.try, ccy: v.ccy, date: s.peak_try!.date, diff_pct: s.peak_try!.diff_pct }
    : { value: s.peak.usd, ccy: beside, date: s.peak.date, diff_pct: s.peak.diff_pct };
  const windows = [
    [t("Last year"), s.window_1y],
    [t("Last two years"), s.window_2y],
  ] as const;
  return (
    <div class="stats">
      <dl class="facts">
        <dt>{t("Peak")}</dt>
        <dd data-stat="peak">
          {t("{amount} on {date}", { amount: money(peak.value, peak.ccy, v.hidden), date: day(peak.date) })}
          {typeof peak.diff_pct === "number" ? <span class={`sub ${signClass(peak.diff_pct)}`}>{t("{change} from the peak", { change: plus(pct(peak.diff_pct), peak.diff_pct) })}</span> : null}
        </dd>
        {windows.map(([label, w]) =>
          w ? (
            <Fragment key={label}>
              <dt>{label}</dt>
              <dd>
                <span class={signClass(pick(w, v.side))}>{plus(money(pick(w, v.side), v.ccy, v.hidden), pick(w, v.side))}</span>
                <span class="sub">{t("{amount} a month since {date}", { amount: plus(money(v.side === "main" ? w.monthly_try : w.monthly_usd, v.ccy, v.hidden), v.side === "main" ? w.monthly_try : w.monthly_usd), date: day(w.since) })}</span>
              </dd>
            </Fragment>
          ) : null,
        )}
      </dl>
      {s.yearly && s.yearly.length ? (
        <table class="compact yearly">
          <caption>{t("Change by year")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("Year")}</th>
              <th scope="col" class="num">{t("noun::Change")}</th>
              <th scope="col" class="num">%</th>
            </tr>
          </thead>
          <tbody>
            {[...s.yearly].reverse().map((y) => {
              const a = pick(y, v.side);
              const p = v.side === "main" ? y.pct_try : y.pct_usd;
              return (
                <tr key={y.year} data-year={y.year}>
                  <th scope="row">{y.year}</th>
                  <td class={`num ${signClass(a)}`}>{plus(money(a, v.ccy, v.hidden), a)}</td>
                  <td class={`num ${signClass(p)}`}>{typeof p === "number" ? plus(pct(p), p) : "\u2013"}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
    </div>
  );
}

function Arrange({ card, layout, onChange }: { card: Card; layout: Layout; onChange: (l: Layout) => void }) {
  const name = cardTitle(card);
  const here = AREAS.find((a) => layout[a].includes(card))!;
  return (
    <div class="actions arrange" role="group" aria-label={t("Place of {card}", { card: name })}>
      <button type="button" aria-label={t("Move {card} up", { card: name })} onClick={() => onChange(shift(layout, card, -1))}>
        ↑
      </button>
      <button type="button" aria-label={t("Move {card} down", { card: name })} onClick={() => onChange(shift(layout, card, 1))}>
        ↓
      </button>
      <label class="visually-hidden" for={`area-${card}`}>
        {t("Area of {card}", { card: name })}
      </label>
      <select id={`area-${card}`} value={here} onChange={(e) => onChange(moveTo(layout, card, (e.currentTarget as HTMLSelectElement).value as Area))}>
        {AREAS.map((a) => (
          <option key={a} value={a} disabled={a === "top" && here !== "top" && layout.top.length >= TOP_MAX}>
            {areaLabel(a)}
          </option>
        ))}
      </select>
      <button type="button" onClick={() => onChange(hide(layout, card))}>
        {t("Hide {card}", { card: name })}
      </button>
    </div>
  );
}

const ASKED = {
  dashboard: "/api/dashboard",
  settings: "/api/settings",
  history: "/api/history",
  cards: "/api/dashboard/cards?want=debts,goals",
} as const;

export function Dashboard() {
  // Answers still current from an earlier visit show at once; each is asked
  // again all the same and replaced when the server has a newer one.
  const [d, setD] = useState<DashboardAnswer | null>(() => api.fresh<DashboardAnswer>(ASKED.dashboard) ?? null);
  const [extra, setExtra] = useState<Extra | null>(() => api.fresh<Extra>(ASKED.cards) ?? null);
  const [points, setPoints] = useState<HistoryPoint[] | null>(() => {
    const x = api.fresh<HistoryPoint[]>(ASKED.history);
    return Array.isArray(x) ? x : null;
  });
  const [layout, setLayout] = useState<Layout | null>(() => {
    const st = api.fresh<{ dash_layout?: unknown }>(ASKED.settings);
    return st ? resolve(st.dash_layout) : null;
  });
  const [headline, setHeadline] = useState<unknown>(() => api.fresh<{ dash_headline?: unknown }>(ASKED.settings)?.dash_headline);
  const [error, setError] = useState<string | null>(null);
  const [layoutError, setLayoutError] = useState<string | null>(null);
  const [arranging, setArranging] = useState(false);
  // Every answer of the first round is in: what shows is the server's now.
  const [answered, setAnswered] = useState(false);

  useEffect(() => {
    let live = true;
    // The main figures first; the cards asked for separately and the line
    // follow without holding them up.
    const asked = [
      api.get<DashboardAnswer>(ASKED.dashboard).then(
        (x) => live && setD(x),
        (e) => live && setError(message(e)),
      ),
      api.get<{ dash_layout?: unknown; dash_headline?: unknown }>(ASKED.settings).then(
        (st) => live && (setLayout(resolve(st.dash_layout)), setHeadline(st.dash_headline)),
        () => live && setLayout(resolve(null)),
      ),
      api.get<HistoryPoint[]>(ASKED.history).then(
        (x) => live && setPoints(Array.isArray(x) ? x : []),
        (e) => live && setError(message(e)),
      ),
      api.get<Extra>(ASKED.cards).then(
        (x) => live && setExtra(x),
        () => live && setExtra({}),
      ),
    ];
    Promise.all(asked).then(() => live && setAnswered(true));
    return () => {
      live = false;
    };
  }, [dataVersion.value]);

  async function save(next: Layout) {
    if (next === layout) return;
    const before = layout;
    setLayout(next);
    setLayoutError(null);
    try {
      await api.put("/api/settings/dash_layout", { value: next });
    } catch (e) {
      setLayout(before);
      setLayoutError(message(e));
    }
  }

  const v: View = { side: side.value, ccy: ccy.value, hidden: privacy.value };
  // The dollar peak is named in the pair's second currency.
  const beside = pair.value.beside;
  const ready = answered && d && layout && points && extra;
  const hiddenCards = layout && d ? layout.off.map(([c]) => c).filter((c) => cardBody(c, d, extra, v) !== null) : [];

  return (
    <div class="screen dashboard" data-ready={ready ? "1" : undefined}>
      <h1>{t("Dashboard")}</h1>
      <Problem id="dashboard-problem" text={error} />
      {d && points && points.length === 0 && !d.networth?.assets_try && !d.networth?.total_try && !d.networth?.classes?.length ? (
        // Nothing entered yet: the zeros below mean nothing until the first entry.
        <Section title={t("Start here")}>
          <p>{t("Vorn has nothing to count yet. Add what you own and what you did:")}</p>
          <ul class="actions">
            <li>
              <a href="#/ledger">{t("Add your first entry")}</a>
            </li>
            <li>
              <a href="#/accounts">{t("Open an account")}</a>
            </li>
          </ul>
        </Section>
      ) : null}
      {headline === "real" ? <RealHeadline /> : d ? <Headline d={d} v={v} /> : null}
      {d && points ? (
        <Section title={t("Net worth over time")}>
          <HistoryProgress />
          {points.length > 1 ? <HistoryChart points={points} v={v} /> : <p class="lead">{t("The line grows as days go by.")}</p>}
          <Stats s={d.stats ?? {}} v={v} beside={beside} />
        </Section>
      ) : null}
      {d && layout ? (
        <>
          <div class="actions">
            <button type="button" aria-pressed={arranging ? "true" : "false"} onClick={() => setArranging(!arranging)}>
              {t("Arrange cards")}
            </button>
          </div>
          <Problem id="layout-problem" text={layoutError} />
          <div class="areas">
            {AREAS.map((a) => {
              const cards = layout[a]
                .map((c) => [c, cardBody(c, d, extra, v)] as const)
                .filter(([, body]) => body !== null);
              if (cards.length === 0) return null;
              return (
                <div key={a} class={`area area-${a}`} data-area={a}>
                  {cards.map(([c, body]) => (
                    <section key={c} class="card dash-card" data-card={c} aria-labelledby={`card-${c}`}>
                      <h2 id={`card-${c}`}>{cardTitle(c)}</h2>
                      {body}
                      {arranging ? <Arrange card={c} layout={layout} onChange={save} /> : null}
                    </section>
                  ))}
                </div>
              );
            })}
          </div>
          {arranging && hiddenCards.length ? (
            <Section title={t("Hidden cards")}>
              <ul class="hidden-cards">
                {hiddenCards.map((c) => (
                  <li key={c}>
                    {cardTitle(c)}{" "}
                    <button type="button" onClick={() => save(show(layout, c))}>
                      {t("Show {card}", { card: cardTitle(c) })}
                    </button>
                  </li>
                ))}
              </ul>
            </Section>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
