// The frame around every screen: navigation, currency switch, privacy,
// refresh and job status, and the banners for a lost server and a restore.
import { useEffect } from "preact/hooks";
import { t } from "./i18n";
import { accountsReady, api, ccy, dashboardReady, dataVersion, formatTick, holdingsReady, ledgerReady, dropToast, job, message, needsWelcome, offline, pair, privacy, restoring, side, staleKey, toast, toasts, type SyncState } from "./store";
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
import { Import } from "./screens/import/import";
import { num } from "./ui/format";

interface Screen {
  id: string;
  label: () => string;
}

const SCREENS: Screen[] = [
  { id: "dashboard", label: () => t("Dashboard") },
  { id: "holdings", label: () => t("Holdings") },
  { id: "ledger", label: () => t("Ledger") },
  { id: "accounts", label: () => t("Accounts") },
  { id: "returns", label: () => t("Returns") },
  { id: "import", label: () => t("Import") },
  { id: "settings", label: () => t("Settings") },
  { id: "help", label: () => t("Help") },
  { id: "about", label: () => t("About") },
];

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

async function refresh(): Promise<void> {
  try {
    const r = await api.post<{ queued?: boolean; busy?: boolean; retry_in?: number }>("/api/refresh");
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
  const share = j.total ? `${num(j.done ?? 0, 0)} / ${num(j.total, 0)}` : "";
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
    async function tick() {
      try {
        // Only an answer to a question asked during the restore ends it: an
        // answer already on its way when the restore began would reload too soon.
        const asked = restoring.value;
        const s = await api.get<SyncState>("/api/sync");
        job.value = s;
        if (s.restoring) restoring.value = true;
        else if (asked) {
          location.reload();
          return;
        }
        if (s.version && s.version !== dataVersion.value) dataVersion.value = s.version;
      } catch {
        // offline is noted by the client; a missing route changes nothing
      }
      if (!stop) setTimeout(tick, offline.value || restoring.value ? 2000 : 5000);
    }
    tick();
    return () => {
      stop = true;
    };
  }, []);
}

function Toasts() {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.value.map((x) => (
        <div key={x.id} class={`toast ${x.kind}`} role={x.kind === "error" ? "alert" : "status"}>
          <span>{x.text}</span>
          {x.undo ? (
            <button
              type="button"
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

// Shortcuts: "/" goes to the Help search, "n" to the typed line of the Ledger.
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
      if (e.key === "/" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey) {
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
          <ul>
            {screens().map((s) => (
              <li key={s.id}>
                <a href={`#/${s.id}`} aria-current={current === s.id ? "page" : undefined}>
                  {s.label()}
                </a>
              </li>
            ))}
          </ul>
        </nav>
        <div class="tools">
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
      <Toasts />
    </>
  );
}
