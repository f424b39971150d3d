// Screens live behind the address's fragment: #/settings, #/help/<slug>.
import { signal } from "@preact/signals";

function read(): string[] {
  const h = location.hash.replace(/^#\/?/, "");
  return h ? h.split("/").map((p) => decodeURIComponent(p)) : [];
}

export const route = signal<string[]>(read());
window.addEventListener("hashchange", () => {
  route.value = read();
});

export function go(path: string): void {
  location.hash = "#/" + path;
}
