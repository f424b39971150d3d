// Where the Dashboard's cards stand: the stored layout read into areas, and
// the moves the person makes, each giving a layout the server accepts.

export const CARDS = ["return", "liquid", "month", "fire", "allocation", "change", "attention", "coming", "recent", "debts", "goals"] as const;
export type Card = (typeof CARDS)[number];
export const AREAS = ["top", "main", "side", "bottom"] as const;
export type Area = (typeof AREAS)[number];
export const TOP_MAX = 3;

export interface Layout {
  v: 2;
  top: Card[];
  main: Card[];
  side: Card[];
  bottom: Card[];
  off: [Card, Area][];
  known: Card[];
}

// Where a card stands while the person has not placed it, in order.
const HOME: [Card, Area][] = [
  ["return", "top"],
  ["liquid", "top"],
  ["month", "top"],
  ["allocation", "main"],
  ["change", "main"],
  ["attention", "side"],
  ["debts", "side"],
  ["goals", "side"],
  ["coming", "side"],
  ["recent", "side"],
  ["fire", "side"],
];

const isCard = (c: unknown): c is Card => (CARDS as readonly unknown[]).includes(c);
const isArea = (a: unknown): a is Area => (AREAS as readonly unknown[]).includes(a);

function empty(): Layout {
  return { v: 2, top: [], main: [], side: [], bottom: [], off: [], known: [...CARDS] };
}

function place(l: Layout, c: Card, a: Area): void {
  l[a === "top" && l.top.length >= TOP_MAX ? "main" : a].push(c);
}

export function areaOf(l: Layout, c: Card): Area | null {
  for (const a of AREAS) if (l[a].includes(c)) return a;
  return null;
}

// The stored value read tolerantly: an empty or older value gives the
// default places; a card the stored layout does not know yet (or neither
// places nor hides) joins its home area.
export function resolve(stored: unknown): Layout {
  const l = empty();
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const usable = Number(s.v) === 2;
  const seen = new Set<Card>();
  if (usable) {
    for (const a of AREAS) {
      const list = Array.isArray(s[a]) ? (s[a] as unknown[]) : [];
      for (const c of list) {
        if (!isCard(c) || seen.has(c) || (a === "top" && l.top.length >= TOP_MAX)) continue;
        seen.add(c);
        l[a].push(c);
      }
    }
    const off = Array.isArray(s.off) ? (s.off as unknown[]) : [];
    for (const p of off) {
      if (!Array.isArray(p) || p.length !== 2 || !isCard(p[0]) || !isArea(p[1]) || seen.has(p[0])) continue;
      seen.add(p[0]);
      l.off.push([p[0], p[1]]);
    }
  }
  for (const [c, a] of HOME) if (!seen.has(c)) place(l, c, a);
  return l;
}

function copy(l: Layout): Layout {
  return { v: 2, top: [...l.top], main: [...l.main], side: [...l.side], bottom: [...l.bottom], off: l.off.map(([c, a]) => [c, a] as [Card, Area]), known: [...CARDS] };
}

// One place earlier (-1) or later (+1) inside its area.
export function shift(l: Layout, c: Card, by: -1 | 1): Layout {
  const a = areaOf(l, c);
  if (!a) return l;
  const n = copy(l);
  const list = n[a];
  const i = list.indexOf(c);
  const j = i + by;
  if (j < 0 || j >= list.length) return l;
  [list[i], list[j]] = [list[j], list[i]];
  return n;
}

// To the end of another area; the top row takes at most TOP_MAX cards.
export function moveTo(l: Layout, c: Card, to: Area): Layout {
  const from = areaOf(l, c);
  if (!from || from === to || (to === "top" && l.top.length >= TOP_MAX)) return l;
  const n = copy(l);
  n[from] = n[from].filter((x) => x !== c);
  n[to].push(c);
  return n;
}

export function hide(l: Layout, c: Card): Layout {
  const from = areaOf(l, c);
  if (!from) return l;
  const n = copy(l);
  n[from] = n[from].filter((x) => x !== c);
  n.off.push([c, from]);
  return n;
}

// Back to the area it was hidden from (the main column when the top is full).
export function show(l: Layout, c: Card): Layout {
  const p = l.off.find(([x]) => x === c);
  if (!p) return l;
  const n = copy(l);
  n.off = n.off.filter(([x]) => x !== c);
  place(n, c, p[1]);
  return n;
}
