// The one chart piece: ECharts on a div, themed from the page's CSS custom
// properties, redrawn when the theme, the number format or privacy changes.
// Screens pass an ECharts option; amounts on axes and in tooltips go through
// `amountAxis`/`amountTip`, so privacy hides them everywhere at once.
import { useEffect, useRef, useState } from "preact/hooks";
import type { ECharts, EChartsCoreOption } from "echarts/core";
import { privacy, theme, lightStyle, formatTick } from "../store";
import { num } from "./format";

// ECharts is most of the page's code: it is fetched the first time a chart is
// drawn, so that the frame and the screens without charts never wait for it.
let loading: Promise<typeof import("./echarts")> | null = null;
function charts() {
  // A failed fetch (the server gone) is tried again by the next chart.
  loading ??= import("./echarts").catch((e: unknown) => {
    loading = null;
    throw e;
  });
  return loading;
}

export type ChartOption = EChartsCoreOption;

export interface Palette {
  text: string;
  muted: string;
  line: string;
  accent: string;
  gain: string;
  loss: string;
  panel: string;
  series: string[];
}

// The colours of the current theme, read from the root element.
export function palette(): Palette {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  const accent = v("--accent", "#1f5fbf");
  const gain = v("--gain", "#1a7f4b");
  const loss = v("--loss", "#b3261e");
  const muted = v("--muted", "#4f5866");
  return {
    text: v("--text", "#1b1f24"),
    muted,
    line: v("--line", "#d5d9e0"),
    accent,
    gain,
    loss,
    panel: v("--panel", "#ffffff"),
    series: [accent, gain, "#c98a1b", "#8e6bd1", loss, "#2aa1a8", muted, "#d1679a"],
  };
}

// The axis-label formatter for amounts: dots while privacy is on.
export function amountAxis(decimals = 0): (v: number) => string {
  return (v: number) => (privacy.value ? "\u2022\u2022\u2022" : num(v, decimals));
}

// A tooltip value in the person's format; amounts hidden under privacy.
export function amountTip(v: number | null | undefined, ccy: string, decimals = 2): string {
  if (privacy.value) return "\u2022\u2022\u2022\u2022 " + ccy;
  return num(v, decimals) + " " + ccy;
}

function themed(option: ChartOption, p: Palette, label: string): ChartOption {
  return {
    color: p.series,
    backgroundColor: "transparent",
    textStyle: { color: p.text, fontFamily: "inherit" },
    animation: false,
    // The screen's own label: without a description ECharts writes its
    // generated English sentence over the container's aria-label.
    aria: { enabled: true, label: { description: label } },
    ...option,
  };
}

// Axis colours for a cartesian chart, so screens need not repeat them.
export function axisStyle(p: Palette) {
  return {
    axisLine: { lineStyle: { color: p.line } },
    axisLabel: { color: p.muted },
    splitLine: { lineStyle: { color: p.line, opacity: 0.5 } },
  };
}

export function Chart(props: {
  option: (p: Palette) => ChartOption;
  label: string;
  height?: number;
  onClick?: (params: unknown) => void;
}) {
  const el = useRef<HTMLDivElement>(null);
  const chart = useRef<ECharts | null>(null);
  const [ready, setReady] = useState(false);
  // Read so the chart draws again when any of them changes.
  const hidden = privacy.value;
  const mode = theme.value + "/" + lightStyle.value;
  const tick = formatTick.value;

  useEffect(() => {
    const box = el.current;
    if (!box) return;
    let live = true;
    let stop = () => {};
    void charts().then(({ echarts }) => {
      if (!live) return;
      // The size is handed over rather than read by the chart, which reads it
      // with its own layer hidden and so lays the page out twice; the observer
      // then redraws only when the box really changed size.
      let width = box.clientWidth;
      let height = box.clientHeight;
      const c = echarts.init(box, undefined, { renderer: "svg", width, height });
      chart.current = c;
      // Read when the observer calls, the layout is done: no extra layout.
      const ro = new ResizeObserver(() => {
        const w = box.clientWidth;
        const h = box.clientHeight;
        if (w === width && h === height) return;
        width = w;
        height = h;
        c.resize({ width, height });
      });
      ro.observe(box);
      stop = () => {
        ro.disconnect();
        c.dispose();
        chart.current = null;
      };
      setReady(true);
    }, () => {});
    return () => {
      live = false;
      stop();
    };
  }, []);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    c.off("click");
    if (props.onClick) c.on("click", props.onClick);
  }, [props.onClick, ready]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    const p = palette();
    c.setOption(themed(props.option(p), p, props.label), { notMerge: true });
  }, [props.option, props.label, hidden, mode, tick, ready]);

  return (
    <div
      ref={el}
      class="chart"
      role="img"
      aria-label={props.label}
      style={{ height: (props.height ?? 260) + "px" }}
    />
  );
}
