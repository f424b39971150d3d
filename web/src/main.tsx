import { render } from "preact";
import "./styles.css";
import { load } from "./i18n";
import { boot } from "./boot";
import { App } from "./shell";
import { tellWindow } from "./ui/window";

load(window.VORN_I18N);
boot().finally(() => {
  const root = document.getElementById("app")!;
  render(<App />, root);
  root.setAttribute("data-ready", "1");
  tellWindow(document.documentElement.dataset.theme || "system");
});
