// The shared state of the page: currency, privacy, language, theme, job
// status and the troubles the shell shows. Screens keep their own signals.
import { signal, computed } from "@preact/signals";
import { Client, ApiError } from "./api/client";
import { lang as i18nLang, t } from "./i18n";

export interface Pair {
  main: string;
  beside: string;
}

export interface SyncState {
  version?: string;
  busy?: boolean;
  job?: string | null;
  label?: string | null;
  done?: number | null;
  total?: number | null;
  // The jobs queued behind the running one.
  waiting?: string[];
  restoring?: boolean;
  // Each job's latest outcome in this run of the server.
  last?: Record<string, { at: string; ok: boolean; message?: string }>;
}

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "error";
  undo?: () => Promise<void> | void;
}

export const offline = signal(false);
export const restoring = signal(false);
export const needsWelcome = signal(false);
// The server's sentence when this page holds the secret of an earlier start.
export const staleKey = signal<string | null>(null);
export const pair = signal<Pair>({ main: "TRY", beside: "USD" });
export const side = signal<"main" | "beside">("main");
export const ccy = computed(() => (side.value === "main" ? pair.value.main : pair.value.beside));
export const privacy = signal(false);
export const theme = signal<string>(document.documentElement.dataset.theme || "system");
export const lightStyle = signal<string>(document.documentElement.dataset.light || "classic");
export const job = signal<SyncState>({});
// Changes whenever the server's data version does: screens read it to ask again.
export const dataVersion = signal("");
export const toasts = signal<Toast[]>([]);
// Screens whose routes this program answers; the navigation shows only those.
export const ledgerReady = signal(false);
export const accountsReady = signal(false);
export const dashboardReady = signal(false);
export const holdingsReady = signal(false);
// The screens the navigation shows now, by id: Help marks the articles of
// pages this program does not have yet.
export const navScreens = signal<string[]>([]);
// Bumped when the number format changes, so every figure is written again.
export const formatTick = signal(0);

export const api = new Client({
  lang: () => i18nLang(),
  trouble(kind, text) {
    if (kind === "offline") offline.value = true;
    else if (kind === "restoring") restoring.value = true;
    else if (kind === "no_key") staleKey.value = text ?? "";
    else needsWelcome.value = true;
  },
  reached() {
    offline.value = false;
  },
});

let nextToast = 1;
export function toast(text: string, kind: Toast["kind"] = "info", undo?: Toast["undo"]): void {
  const id = nextToast++;
  toasts.value = [...toasts.value, { id, text, kind, undo }];
  // Toasts with an undo wait longer; none moves on its own before 8 s, nor
  // while the focus is in it.
  const later = (ms: number) =>
    setTimeout(() => {
      const el = document.querySelector(`[data-toast="${id}"]`);
      if (el && el.contains(document.activeElement)) later(5000);
      else dropToast(id);
    }, ms);
  later(undo ? 15000 : 8000);
}

export function dropToast(id: number): void {
  toasts.value = toasts.value.filter((x) => x.id !== id);
}

// Every failure as a sentence: the server's own, or one of ours for a
// server that cannot be reached or a fault on the page; never a raw
// exception text.
export function message(e: unknown): string {
  if (e instanceof ApiError) {
    if (e.code === "offline") return t("Vorn cannot be reached. Is the program still running?");
    if (e.message && !/^(TypeError|Error|SyntaxError)\b/.test(e.message)) return e.message;
  }
  return t("Something went wrong on this page. Try again, or reload it.");
}
