// What the page reads before it shows anything: the settings that shape it,
// and whether the welcome is still unanswered.
import { accountsReady, api, dashboardReady, holdingsReady, ledgerReady, needsWelcome, pair, privacy, side } from "./store";
import { ApiError } from "./api/client";
import { setFormat } from "./ui/format";

export interface SettingsListing {
  number_format?: string;
  open_ccy?: string;
  open_privacy?: string;
  ccy_pair?: { main: string; beside: string };
  page_memory?: Record<string, string>;
  [key: string]: unknown;
}

// The side of the pair the page opens in.
export function openSide(s: SettingsListing): "main" | "beside" {
  const want = s.open_ccy ?? "last";
  const p = s.ccy_pair;
  if (want === "last") return s.page_memory?.ccy === "beside" ? "beside" : "main";
  if (want === "main" || want === "beside") return want;
  return p && want === p.beside ? "beside" : "main";
}

export function openPrivacy(s: SettingsListing): boolean {
  const want = s.open_privacy ?? "last";
  if (want === "last") return s.page_memory?.priv === "on";
  return want === "on";
}

export async function boot(): Promise<void> {
  // A screen shows when its route answers anything but "no such route".
  const answers = (path: string) =>
    api.get(path).then(
      () => true,
      (e) => !(e instanceof ApiError && (e.code === "no_route" || e.code === "offline")),
    );
  const [settings, guest, state, ledger, accounts, analysis] = await Promise.all([
    api.get<SettingsListing>("/api/settings").catch(() => null),
    api.get<{ mode: boolean | null; signed_in: boolean }>("/api/guest").catch(() => null),
    api.get<{ empty: boolean }>("/api/state").catch(() => null),
    answers("/api/ledger?limit=1&summary=0"),
    answers("/api/accounts"),
    // The Dashboard's and the Holdings' routes come with one part of the
    // server; a request for no card is the cheapest question that tells it is
    // there (the others work out the whole portfolio).
    answers("/api/dashboard/cards?want=none"),
  ]);
  ledgerReady.value = ledger;
  accountsReady.value = accounts;
  dashboardReady.value = analysis;
  holdingsReady.value = analysis;
  // The server writes numbers the Turkish way until a format is chosen.
  setFormat(settings?.number_format ?? "tr");
  if (settings) {
    if (settings.ccy_pair) pair.value = { main: settings.ccy_pair.main, beside: settings.ccy_pair.beside };
    side.value = openSide(settings);
    privacy.value = openPrivacy(settings);
  }
  if (guest && guest.mode === null && !guest.signed_in && (!state || state.empty)) needsWelcome.value = true;
}
