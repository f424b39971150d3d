// A holding's small price line in a table cell. Hundreds of rows each draw
// one, so it is a plain SVG path rather than a chart of its own.
export function Spark({ values, label }: { values: number[]; label: string }) {
  if (values.length < 2) return null;
  const w = 72,
    h = 20;
  let lo = Infinity,
    hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const span = hi - lo || 1;
  const step = w / (values.length - 1);
  let d = "";
  for (let i = 0; i < values.length; i++) {
    const x = (i * step).toFixed(1);
    const y = (h - 1 - ((values[i] - lo) / span) * (h - 2)).toFixed(1);
    d += (i ? "L" : "M") + x + " " + y;
  }
  const up = values[values.length - 1] >= values[0];
  return (
    <svg class={`spark ${up ? "gain" : "loss"}`} width={w} height={h} viewBox={`0 0 ${w} ${h}`} role="img" aria-label={label}>
      <path d={d} />
    </svg>
  );
}
