// Drawing only the rows near the view: a long table costs the browser far
// more to lay out than to sort, so past a few hundred rows only those in and
// near the view are in the page, with one gap row holding the height of the
// rest on either side.

// Tables this long or shorter are drawn whole.
export const WINDOW_FROM = 100;
// Rows drawn beyond the view's edges, so that a short scroll shows rows
// already in place.
export const OVERSCAN = 20;

export type Span = [number, number];

// The rows [first, last) of `n` rows `h` tall that meet a view `height`
// tall, their first row's top `top` below the view's top (above it when
// negative).
export function visible(top: number, height: number, h: number, n: number): Span {
  const clamp = (x: number) => Math.min(n, Math.max(0, x));
  return [clamp(Math.floor(-top / h)), clamp(Math.ceil((height - top) / h))];
}

// The rows to draw: those drawn now while they still cover the view with a
// few rows to spare, else the view's rows and OVERSCAN on each side.
export function nextSpan(now: Span | undefined, seen: Span, n: number): Span {
  const margin = OVERSCAN / 4;
  if (now && now[1] <= n && now[0] <= Math.max(0, seen[0] - margin) && now[1] >= Math.min(n, seen[1] + margin) && now[1] - now[0] <= seen[1] - seen[0] + 3 * OVERSCAN)
    return now;
  return [Math.max(0, Math.min(seen[0], n) - OVERSCAN), Math.min(n, seen[1] + OVERSCAN)];
}

// What goes in the page: each drawn row by its index, and a gap of so many
// rows wherever rows are left out. `pin` (a row that has the focus) is drawn
// wherever it is.
export type Piece = { at: number } | { gap: number };

export function pieces(n: number, span: Span, pin: number): Piece[] {
  const [s, e] = [Math.max(0, span[0]), Math.min(n, span[1])];
  const at: number[] = [];
  if (pin >= 0 && pin < n && pin < s) at.push(pin);
  for (let i = s; i < e; i++) at.push(i);
  if (pin >= 0 && pin < n && pin >= e && pin >= s) at.push(pin);
  const out: Piece[] = [];
  let next = 0;
  for (const i of at) {
    if (i > next) out.push({ gap: i - next });
    out.push({ at: i });
    next = i + 1;
  }
  if (n > next) out.push({ gap: n - next });
  return out;
}

// The element whose scrolling moves `el` up and down, or null for the page
// itself. A box that scrolls sideways only (its other overflow then reads
// "auto" too) is passed over: it holds all its height.
export function scroller(el: Element | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p && p !== document.body && p !== document.documentElement; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if ((y === "auto" || y === "scroll" || y === "overlay") && p.scrollHeight > p.clientHeight + 1) return p;
  }
  return null;
}
