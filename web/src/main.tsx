import { render } from "preact";
import "./styles.css";
import { load, t } from "./i18n";
import { boot } from "./boot";
import { App } from "./shell";
import { tellWindow } from "./ui/window";

load(window.VORN_I18N);
const root = document.getElementById("app")!;
// The frame shows at once; the screens follow once the settings that shape
// them (currency, privacy, number format) are read.
render(<Opening />, root);
boot().finally(() => {
  render(<App />, root);
  root.setAttribute("data-ready", "1");
  tellWindow(document.documentElement.dataset.theme || "system");
});

function Opening() {
  return (
    <>
      <header class="top">
        <span class="brand">Vorn</span>
      </header>
      <main id="main" class="waiting" aria-busy="true">
        <p role="status" class="quiet" data-testid="opening">
          {t("Opening your data…")}
        </p>
      </main>
    </>
  );
}
