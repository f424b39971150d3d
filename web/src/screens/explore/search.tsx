// The one search box of the frame: instruments of every market, currency
// pairs, accounts and labels. Opened from any screen by a key; the recently
// opened instruments show before anything is typed.
import { signal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message } from "../../store";
import { go } from "../../router";

export const searchOpen = signal(false);

export interface Hit {
  type: "instrument" | "account" | "label";
  market?: string;
  symbol?: string;
  name?: string | null;
  kind?: string;
  held?: boolean;
  followed?: boolean;
  exchange?: string | null;
  id?: number;
}

interface Answer {
  results: Hit[];
  catalog: { at: string | null; retry: string | null; failed: string[] };
  lookup: { symbol: string; markets: string[] } | null;
}

export function marketLabel(m: string): string {
  switch (m) {
    case "TR": return t("market::BIST");
    case "FN": return t("market::Funds");
    case "PF": return t("market::Pension funds");
    case "US": return t("market::US");
    case "CR": return t("market::Coins");
    case "METAL": return t("market::Metals");
    case "FX": return t("market::Currencies");
    case "IDX": return t("market::Indices");
    default: return m;
  }
}

export function openInstrument(market: string, symbol: string): void {
  go(`explore/${market}/${encodeURIComponent(symbol)}`);
  api.post("/api/explore/recent", { market, symbol }).catch(() => {});
}

function open(h: Hit): void {
  searchOpen.value = false;
  if (h.type === "instrument" && h.market && h.symbol) openInstrument(h.market, h.symbol);
  else if (h.type === "account") go("accounts");
  else if (h.type === "label") go("labels");
}

function text(h: Hit): string {
  if (h.type === "instrument") return h.name ? `${h.symbol} · ${h.name}` : h.symbol || "";
  return h.name || "";
}

function tag(h: Hit): string {
  if (h.type === "account") return t("Account");
  if (h.type === "label") return t("Label");
  return marketLabel(h.market || "");
}

export function SearchDialog() {
  const [q, setQ] = useState("");
  const [ans, setAns] = useState<Answer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [at, setAt] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const back = useRef<Element | null>(document.activeElement);

  useEffect(() => {
    input.current?.focus();
    return () => {
      const b = back.current as HTMLElement | null;
      if (b && b.isConnected) b.focus();
    };
  }, []);

  useEffect(() => {
    let live = true;
    const timer = window.setTimeout(() => {
      api.get<Answer>("/api/explore/search?limit=20&q=" + encodeURIComponent(q)).then(
        (a) => {
          if (!live) return;
          setAns(a);
          setError(null);
          setAt(0);
        },
        (e) => live && setError(message(e)),
      );
    }, 60);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [q]);

  const hits = ans?.results ?? [];
  function onKey(e: KeyboardEvent) {
    if (e.key === "Escape") {
      e.preventDefault();
      searchOpen.value = false;
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      setAt((i) => Math.min(i + 1, Math.max(hits.length - 1, 0)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setAt((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter" && hits[at]) {
      e.preventDefault();
      open(hits[at]);
    }
  }
  const noLists = ans && !ans.catalog.at;
  return (
    <div class="search-layer" onClick={(e) => e.target === e.currentTarget && (searchOpen.value = false)}>
      <div class="search-box" role="dialog" aria-modal="true" aria-label={t("Search instruments")}>
        <input
          ref={input}
          id="explore-search"
          type="search"
          aria-controls="explore-hits"
          aria-activedescendant={hits[at] ? `hit-${at}` : undefined}
          placeholder={t("Code, name, currency, account or label")}
          value={q}
          onInput={(e) => setQ((e.target as HTMLInputElement).value)}
          onKeyDown={onKey}
        />
        {error ? <p class="problem" role="alert">{error}</p> : null}
        {!q.trim() && ans && hits.length === 0 ? <p class="muted">{t("Instruments you open or follow show here.")}</p> : null}
        {q.trim() && ans && hits.length === 0 ? <p class="muted">{t("Nothing found.")}</p> : null}
        <ul id="explore-hits" role="listbox" aria-label={t("Matches")}>
          {hits.map((h, i) => (
            <li
              key={`${h.type}-${h.market}-${h.symbol}-${h.id}`}
              id={`hit-${i}`}
              role="option"
              aria-selected={i === at ? "true" : "false"}
              class={i === at ? "hit here" : "hit"}
              onMouseEnter={() => setAt(i)}
              onClick={() => open(h)}
            >
              <span class="hit-text">{text(h)}</span>
              <span class="hit-tags">
                {h.held ? <span class="chip">{t("held")}</span> : null}
                {h.followed ? <span class="chip">{t("followed")}</span> : null}
                <span class="chip quiet">{tag(h)}</span>
              </span>
            </li>
          ))}
        </ul>
        {noLists ? <p class="muted small">{t("The instrument lists have not been fetched yet; codes you hold, pairs, metals and indices are found meanwhile.")}</p> : null}
      </div>
    </div>
  );
}
