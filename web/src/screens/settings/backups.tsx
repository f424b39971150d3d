// Backups: the list, taking one, restoring one, deleting one; and the whole
// database as one file, out and back in.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, restoring, toast } from "../../store";
import { Problem } from "../../ui/controls";
import { bytes, day } from "../../ui/format";

interface BackupRow {
  file: string;
  // Null when the file's name holds no time, or the file could not be read.
  taken: string | null;
  reason: string;
  why?: string;
  size: number | null;
  checked?: boolean;
}

export function Backups() {
  const [rows, setRows] = useState<BackupRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);

  async function load() {
    try {
      setRows(await api.get<BackupRow[]>("/api/backups/list"));
    } catch (e) {
      setError(message(e));
    }
  }
  useEffect(() => {
    load();
  }, []);

  async function act(f: () => Promise<unknown>, after?: (r: unknown) => void) {
    setError(null);
    try {
      const r = await f();
      after?.(r);
      await load();
    } catch (e) {
      setError(message(e));
    }
  }

  async function restore(file: string) {
    setAsking(null);
    setError(null);
    try {
      restoring.value = true;
      await api.post("/api/backups/restore", { file });
      location.reload();
    } catch (e) {
      restoring.value = false;
      setError(message(e));
    }
  }

  async function importFile(input: HTMLInputElement) {
    const f = input.files?.[0];
    if (!f) return;
    if (!confirm(t("Replace all data with {file}? A backup of the current data is taken first.", { file: f.name }))) {
      input.value = "";
      return;
    }
    setError(null);
    try {
      restoring.value = true;
      await api.upload("/api/import/all", await f.arrayBuffer());
      location.reload();
    } catch (e) {
      restoring.value = false;
      setError(message(e));
    }
    input.value = "";
  }

  return (
    <div class="backups">
      <div class="actions">
        <button type="button" onClick={() => act(() => api.post<{ file: string | null }>("/api/backup"), (r) => {
          // No file when there was nothing to back up yet.
          const file = (r as { file: string | null }).file;
          if (file) toast(t("Backup taken: {file}", { file }));
        })}>
          {t("Take a backup now")}
        </button>
        <a class="button" href="/api/export/all" download>
          {t("Export the whole database")}
        </a>
        <label class="button" for="import-all">
          {t("Restore from an exported file")}
        </label>
        <input id="import-all" class="visually-hidden" type="file" onChange={(e) => importFile(e.currentTarget as HTMLInputElement)} />
      </div>
      <Problem id="backup-problem" text={error} />
      {rows ? (
        rows.length ? (
          <table>
            <caption>{t("Backups on this computer")}</caption>
            <thead>
              <tr>
                <th scope="col">{t("Taken")}</th>
                <th scope="col">{t("Why")}</th>
                <th scope="col" class="num">{t("Size")}</th>
                <th scope="col">{t("Actions")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.file}>
                  <td title={r.file}>{day(r.taken)} {r.taken?.slice(11, 16) ?? ""}</td>
                  <td>{r.why || r.reason}</td>
                  <td class="num">{r.size == null ? "" : bytes(r.size)}</td>
                  <td>
                    {asking === r.file ? (
                      <span role="group" aria-label={t("Restore this backup?")}>
                        {t("Replace all data with this backup?")}{" "}
                        <button type="button" class="danger" onClick={() => restore(r.file)}>
                          {t("Restore")}
                        </button>
                        <button type="button" onClick={() => setAsking(null)}>
                          {t("Cancel")}
                        </button>
                      </span>
                    ) : (
                      <>
                        <button type="button" onClick={() => setAsking(r.file)} aria-label={t("Restore the backup of {day}", { day: day(r.taken) })}>
                          {t("Restore")}
                        </button>
                        <button type="button" onClick={() => act(() => api.del(`/api/backups/${encodeURIComponent(r.file)}`))} aria-label={t("Delete the backup of {day}", { day: day(r.taken) })}>
                          {t("Delete")}
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p>{t("No backups yet")}</p>
        )
      ) : null}
    </div>
  );
}
