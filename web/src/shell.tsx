// The frame around every screen: navigation, currency switch, privacy,
// refresh and job status, and the banners for a lost server and a restore.
import { useEffect } from "preact/hooks";
import { t } from "./i18n";
import { navScreens, accountsReady, api, ccy, dashboardReady, dataVersion, formatTick, holdingsReady, ledgerReady, dropToast, job, message, needsWelcome, offline, pair, privacy, restoring, side, staleKey, toast, toasts, type SyncState } from "./store";
import { route, go } from "./router";
import { Welcome } from "./screens/welcome/welcome";
import { Help } from "./screens/help/help";
import { About } from "./screens/about/about";
import { Settings } from "./screens/settings/settings";
import { Ledger } from "./screens/ledger/ledger";
import { Accounts } from "./screens/accounts/accounts";
import { Dashboard } from "./screens/dashboard/dashboard";
import { Holdings } from "./screens/holdings/holdings";
import { Returns } from "./screens/returns/returns";
import { Asset } from "./screens/asset/asset";
import { Debts } from "./screens/debts/debts";
import { Benchmarks } from "./screens/benchmarks/benchmarks";
import { Review } from "./screens/review/review";
import { Group } from "./screens/group/group";
import { Property } from "./screens/property/property";
import { Allocation } from "./screens/allocation/allocation";
import { CurrencyRisk } from "./screens/allocation/fxrisk";
import { NextMoney } from "./screens/allocation/nextmoney";
import { Labels } from "./screens/labels/labels";
import { Import } from "./screens/import/import";
import { Instrument } from "./screens/explore/instrument";
import { WatchLists } from "./screens/explore/watchlists";
import { SearchDialog, searchOpen } from "./screens/explore/search";
import { num } from "./ui/format";

interface Screen {
  id: string;
  label: () => string;
  // Screens of one group share a menu, so the navigation stays one line.
  group?: "money" | "analysis";
}

const SCREENS: Screen[] = [
  { id: "dashboard", label: () => t("Dashboard") },
  { id: "holdings", label: () => t("Holdings") },
  { id: "ledger", label: () => t("Ledger") },
  { id: "accounts", label: () => t("Accounts") },
  { id: "returns", label: () => t("Returns") },
  { id: "debts", label: () => t("Debts"), group: "money" },
  { id: "property", label: () => t("Property"), group: "money" },
  { id: "benchmarks", label: () => t("Benchmarks"), group: "analysis" },
  { id: "review", label: () => t("Review"), group: "analysis" },
  { id: "allocation", label: () => t("Allocation"), group: "analysis" },
  { id: "currency-risk", label: () => t("Currency risk"), group: "analysis" },
  { id: "next-money", label: () => t("Next money"), group: "analysis" },
  { id: "watchlists", label: () => t("Watch lists") },
  { id: "labels", label: () => t("Labels") },
  { id: "import", label: () => t("Import") },
  { id: "settings", label: () => t("Settings") },
  { id: "help", label: () => t("Help") },
  { id: "about", label: () => t("About") },
];

const GROUPS = {
  money: () => t("Debts and property"),
  analysis: () => t("Analysis"),
};

// A group's menu: a native disclosure, so keys and screen readers work as
// they do everywhere; it closes once a screen is chosen.
function NavGroup({ group, items, current }: { group: keyof typeof GROUPS; items: Screen[]; current: string }) {
  const here = items.some((s) => s.id === current);
  return (
    <li class="group">
      <details
        onClick={(e) => {
          if ((e.target as HTMLElement).tagName === "A") (e.currentTarget as HTMLDetailsElement).open = false;
        }}
      >
        <summary class={here ? "here" : undefined}>{GROUPS[group]()}</summary>
        <ul>
          {items.map((s) => (
            <li key={s.id}>
              <a href={`#/${s.id}`} aria-current={current === s.id ? "page" : undefined}>
                {s.label()}
              </a>
            </li>
          ))}
        </ul>
      </details>
    </li>
  );
}

function NavItems({ current }: { current: string }) {
  const list = screens();
  const out = [];
  const seen = new Set<string>();
  for (const s of list) {
    if (s.group) {
      if (seen.has(s.group)) continue;
      seen.add(s.group);
      out.push(<NavGroup key={s.group} group={s.group} items={list.filter((x) => x.group === s.group)} current={current} />);
    } else {
      out.push(
        <li key={s.id}>
          <a href={`#/${s.id}`} aria-current={current === s.id ? "page" : undefined}>
            {s.label()}
          </a>
        </li>,
      );
    }
  }
  return <ul>{out}</ul>;
}

function memory(key: string, value: string): void {
  api.put("/api/page-memory", { [key]: value }).catch(() => {});
}

function CurrencySwitch() {
  const p = pair.value;
  return (
    <div class="switch" role="group" aria-label={t("Currency")}>
      {(["main", "beside"] as const).map((s) => (
        <button
          key={s}
          type="button"
          aria-pressed={side.value === s ? "true" : "false"}
          onClick={() => {
            side.value = s;
            memory("ccy", s);
          }}
        >
          {s === "main" ? p.main : p.beside}
        </button>
      ))}
    </div>
  );
}

function PrivacyToggle() {
  return (
    <button
      type="button"
      class="privacy"
      aria-pressed={privacy.value ? "true" : "false"}
      onClick={() => {
        privacy.value = !privacy.value;
        memory("priv", privacy.value ? "on" : "off");
      }}
    >
      {privacy.value ? t("Show amounts") : t("Hide amounts")}
    </button>
  );
}

// The outcome of the price refresh last asked for, once the job queue tells
// it: the end the prices job had before the ask, and whether one is awaited.
let awaited: { before: string | null } | null = null;
let checkSoon: (() => void) | null = null;

function outcome(s: SyncState): void {
  if (!awaited) return;
  const r = s.last?.prices;
  if (!r || r.at === awaited.before) return;
  awaited = null;
  if (r.ok) toast(r.message ? t("Prices refreshed: {what}", { what: r.message }) : t("Prices refreshed"));
  else toast(t("The price refresh failed: {why}", { why: r.message || t("no reason was given") }), "error");
}

async function refresh(): Promise<void> {
  try {
    const before = job.value.last?.prices?.at ?? null;
    const r = await api.post<{ queued?: boolean; busy?: boolean; retry_in?: number }>("/api/refresh");
    if (r.queued || r.busy) {
      awaited = { before };
      checkSoon?.();
    }
    if (r.queued) toast(t("Prices are being refreshed"));
    else if (r.busy) toast(t("A price refresh is already running"));
    else toast(t("Prices were refreshed a moment ago. Try again in {n} s.", { n: r.retry_in ?? 0 }));
  } catch (e) {
    toast(message(e), "error");
  }
}

function JobLine() {
  const j = job.value;
  if (!j.busy) return null;
  const share = j.total ? t("{done} of {total}", { done: num(j.done ?? 0, 0), total: num(j.total, 0) }) : "";
  return (
    <div class="jobline" role="status">
      <span class="bar" aria-hidden="true" />
      {j.label || t("Working in the background")} {share}
    </div>
  );
}

// Asks the server now and then whether anything changed; the same question
// notices that the server has gone, or that a restore has ended.
function useSync() {
  useEffect(() => {
    let stop = false;
    let timer: number | undefined;
    let running = false;
    async function tick() {
      running = true;
      try {
        // Only an answer to a question asked during the restore ends it: an
        // answer already on its way when the restore began would reload too soon.
        const asked = restoring.value;
        const s = await api.get<SyncState>("/api/sync");
        job.value = s;
        outcome(s);
        if (s.restoring) restoring.value = true;
        else if (asked) {
          location.reload();
          return;
        }
        if (s.version && s.version !== dataVersion.value) dataVersion.value = s.version;
      } catch {
        // offline is noted by the client; a missing route changes nothing
      }
      running = false;
      // A running job or an awaited outcome is followed closely.
      const soon = offline.value || restoring.value ? 2000 : job.value.busy || awaited ? 1000 : 5000;
      if (!stop) timer = window.setTimeout(tick, soon);
    }
    checkSoon = () => {
      // A question on its way sets the next one by itself.
      if (running) return;
      window.clearTimeout(timer);
      timer = window.setTimeout(tick, 300);
    };
    tick();
    return () => {
      stop = true;
      checkSoon = null;
      window.clearTimeout(timer);
    };
  }, []);
}

function Toasts() {
  // A new toast with an Undo takes the focus: the button that led to it is
  // usually gone (a removed row), and Undo is then one key away.
  const undoable = toasts.value.filter((x) => x.undo);
  const newest = undoable.length ? undoable[undoable.length - 1].id : undefined;
  useEffect(() => {
    if (newest === undefined) return;
    const b = document.querySelector<HTMLButtonElement>(`[data-toast="${newest}"] button.undo`);
    const from = document.activeElement;
    if (b && (!from || from === document.body || !from.isConnected || from.closest(".toasts") || from.tagName === "BUTTON")) b.focus();
  }, [newest]);
  return (
    <div class="toasts" aria-live="polite">
      {toasts.value.map((x) => (
        <div key={x.id} data-toast={x.id} class={`toast ${x.kind}`} role={x.kind === "error" ? "alert" : "status"}>
          <span>{x.text}</span>
          {x.undo ? (
            <button
              type="button"
              class="undo"
              onClick={async () => {
                dropToast(x.id);
                try {
                  await x.undo!();
                } catch (e) {
                  toast(message(e), "error");
                }
              }}
            >
              {t("Undo")}
            </button>
          ) : null}
          <button type="button" class="close" aria-label={t("Close")} onClick={() => dropToast(x.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

function screens(): Screen[] {
  return SCREENS.filter(
    (s) =>
      ((s.id !== "ledger" && s.id !== "import") || ledgerReady.value) &&
      (s.id !== "accounts" || accountsReady.value) &&
      (s.id !== "dashboard" || dashboardReady.value) &&
      (s.id !== "holdings" || holdingsReady.value),
  );
}

function Current() {
  const [id, ...rest] = route.value;
  switch (id || screens()[0].id) {
    case "ledger":
      return ledgerReady.value ? <Ledger /> : <Settings />;
    case "accounts":
      return accountsReady.value ? <Accounts /> : <Settings />;
    case "dashboard":
      return dashboardReady.value ? <Dashboard /> : <Settings />;
    case "holdings":
      return holdingsReady.value ? <Holdings /> : <Settings />;
    case "returns":
      return <Returns />;
    case "debts":
      return <Debts />;
    case "benchmarks":
      return <Benchmarks />;
    case "review":
      return <Review />;
    case "group":
      return <Group id={rest[0]} />;
    case "allocation":
      return <Allocation />;
    case "currency-risk":
      return <CurrencyRisk />;
    case "next-money":
      return <NextMoney />;
    case "property":
      return <Property />;
    case "labels":
      return <Labels />;
    case "watchlists":
      return <WatchLists />;
    // Opened from the search box and the watch lists.
    case "explore":
      return <Instrument key={rest.join("/")} market={rest[0] || ""} symbol={rest[1] || ""} />;
    case "import":
      return ledgerReady.value ? <Import /> : <Settings />;
    // Reached from the holdings and the ledger, not from the navigation.
    case "asset":
      return <Asset market={rest[0]} ticker={rest[1]} />;
    case "help":
      return <Help slug={rest[0]} />;
    case "about":
      return <About />;
    default:
      return <Settings />;
  }
}

// Keys typed after "n" while the typed line is not there yet; null when
// not waiting. They go into the line once it takes the focus, so none is lost.
let early: string | null = null;

// Shortcuts: "/" goes to the Help search, "n" to the typed line of the
// Ledger, "s" (or Ctrl+K) opens the instrument search.
function useKeys() {
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      if (early !== null && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (e.key.length === 1) {
          e.preventDefault();
          early += e.key;
          return;
        }
        if (e.key === "Backspace") {
          e.preventDefault();
          early = early.slice(0, -1);
          return;
        }
      }
      const target = e.target as HTMLElement;
      const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName) || target.isContentEditable;
      if ((e.key === "s" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) || (e.key === "k" && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        searchOpen.value = true;
      } else if (e.key === "/" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        go("help");
        setTimeout(() => document.getElementById("help-search")?.focus(), 0);
      } else if (e.key === "n" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey && ledgerReady.value) {
        e.preventDefault();
        go("ledger");
        early = "";
        const focus = (tries: number) => {
          const el = document.getElementById("typed-line") as HTMLInputElement | null;
          if (el) {
            el.focus();
            if (early) {
              el.value += early;
              el.dispatchEvent(new Event("input", { bubbles: true }));
            }
            early = null;
          } else if (tries > 0) setTimeout(() => focus(tries - 1), 20);
          else early = null;
        };
        focus(50);
      }
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

export function App() {
  useSync();
  useKeys();
  const ids = screens().map((s) => s.id).join(" ");
  useEffect(() => {
    navScreens.value = ids.split(" ");
  }, [ids]);
  if (restoring.value)
    return (
      <main id="main" class="waiting" aria-busy="true">
        <h1>{t("Restoring your data")}</h1>
        <p role="status">{t("A restore is in progress. Vorn opens again as soon as it is done.")}</p>
      </main>
    );
  if (needsWelcome.value) return <Welcome />;
  const current = route.value[0] || screens()[0].id;
  return (
    <>
      <a class="skip" href="#main" onClick={(e) => { e.preventDefault(); document.getElementById("main")?.focus(); }}>
        {t("Skip to content")}
      </a>
      {offline.value ? (
        <div class="banner" role="alert">
          {t("Vorn is not answering. Trying to reconnect…")}
        </div>
      ) : staleKey.value !== null ? (
        <div class="banner" role="alert">
          {staleKey.value}
        </div>
      ) : null}
      <header class="top">
        <span class="brand">Vorn</span>
        <nav aria-label={t("Screens")}>
          <NavItems current={current} />
        </nav>
        <div class="tools">
          <button type="button" class="search-open" aria-keyshortcuts="s" onClick={() => (searchOpen.value = true)}>
            {t("Search")} <kbd>s</kbd>
          </button>
          <CurrencySwitch />
          <PrivacyToggle />
          <button type="button" onClick={refresh}>
            {t("Refresh prices")}
          </button>
        </div>
      </header>
      <JobLine />
      <main id="main" tabIndex={-1} data-ccy={ccy.value} data-format={formatTick.value}>
        <Current key={formatTick.value} />
      </main>
      {searchOpen.value ? <SearchDialog /> : null}
      <Toasts />
    </>
  );
}
