// About: the version, where the data lies, and what is new.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, toast } from "../../store";

interface AboutInfo {
  version: string;
  name: string;
  db_path: string;
  db_format: number;
  data_folder: string;
  error_log: string;
  whats_new?: { from?: string; points?: string[] };
}

export function About() {
  const [info, setInfo] = useState<AboutInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api.get<AboutInfo>("/api/about").then(setInfo, (e) => setError(message(e)));
  }, []);

  async function open(folder: "data" | "log") {
    try {
      await api.post("/api/about/open", { folder });
    } catch (e) {
      toast(message(e), "error");
    }
  }

  return (
    <div class="screen about">
      <h1>{t("About Vorn")}</h1>
      {error ? <p role="alert" class="problem">{error}</p> : null}
      {info ? (
        <>
          <dl class="facts">
            <dt>{t("Version")}</dt>
            <dd data-testid="version">{info.version}</dd>
            <dt>{t("Data file")}</dt>
            <dd>{info.db_path}</dd>
            <dt>{t("Data format")}</dt>
            <dd>{info.db_format}</dd>
            <dt>{t("Error log")}</dt>
            <dd>{info.error_log}</dd>
          </dl>
          <div class="actions">
            <button type="button" onClick={() => open("data")}>
              {t("Open the data folder")}
            </button>
            <button type="button" onClick={() => open("log")}>
              {t("Open the error log folder")}
            </button>
          </div>
          {info.whats_new?.points?.length ? (
            <section aria-labelledby="whats-new">
              <h2 id="whats-new">{t("What's new")}</h2>
              <ul>
                {info.whats_new.points.map((p, i) => (
                  <li key={i}>{p}</li>
                ))}
              </ul>
            </section>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
