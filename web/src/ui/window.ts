// The desktop window's bridge, present only inside the program's own window:
// it colours the title bar to match the page.
interface Bridge {
  theme?: (mode: string, dark: boolean | null) => Promise<unknown>;
}

declare global {
  interface Window {
    vorn?: Bridge;
  }
}

export function tellWindow(mode: string): void {
  const b = window.vorn;
  if (!b || typeof b.theme !== "function") return;
  const dark = mode === "system" ? window.matchMedia("(prefers-color-scheme: dark)").matches : mode === "dark";
  b.theme(mode, dark).catch(() => {});
}
