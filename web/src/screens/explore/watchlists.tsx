// Watch lists: the instruments followed without being held.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, dataVersion, message, toast } from "../../store";
import { useAnswer } from "../../ui/answer";
import { marketLabel, openInstrument, searchOpen } from "./search";

export interface WatchList {
  id: number;
  name: string;
  columns: string[] | null;
  items: { market: string; symbol: string }[];
}

export function WatchLists() {
  const [lists, error] = useAnswer<WatchList[]>("/api/explore/lists");
  const [name, setName] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const refresh = () => (dataVersion.value = dataVersion.value + "+");

  async function create(e: Event) {
    e.preventDefault();
    try {
      await api.post("/api/explore/lists", { name });
      setName("");
      setProblem(null);
      refresh();
    } catch (x) {
      setProblem(message(x));
    }
  }
  async function remove(l: WatchList, market: string, symbol: string) {
    try {
      await api.post("/api/explore/follow", { market, symbol, on: false, list_id: l.id });
      toast(t("{code} is no longer in {list}", { code: symbol, list: l.name }));
      refresh();
    } catch (x) {
      toast(message(x), "error");
    }
  }
  async function drop(l: WatchList) {
    try {
      await api.del(`/api/explore/lists/${l.id}`);
      refresh();
    } catch (x) {
      toast(message(x), "error");
    }
  }
  if (error) return <p class="problem" role="alert">{error}</p>;
  return (
    <div class="watchlists">
      <h1>{t("Watch lists")}</h1>
      {lists && !lists.length ? (
        <p>
          {t("Follow an instrument from its window to start a watch list.")}{" "}
          <button type="button" onClick={() => (searchOpen.value = true)}>{t("Search instruments")}</button>
        </p>
      ) : null}
      {(lists ?? []).map((l) => (
        <section class="panel" key={l.id} data-testid="watchlist">
          <h2>{l.name}</h2>
          {l.items.length ? (
            <ul class="plain">
              {l.items.map((i) => (
                <li key={i.market + i.symbol}>
                  <a
                    href={`#/explore/${i.market}/${encodeURIComponent(i.symbol)}`}
                    onClick={(e) => {
                      e.preventDefault();
                      openInstrument(i.market, i.symbol);
                    }}
                  >
                    {i.symbol}
                  </a>{" "}
                  <span class="muted small">{marketLabel(i.market)}</span>{" "}
                  <button type="button" class="link" onClick={() => remove(l, i.market, i.symbol)} aria-label={t("Remove {code} from {list}", { code: i.symbol, list: l.name })}>
                    {t("Remove")}
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <p class="muted">{t("This list is empty.")}</p>
          )}
          <button type="button" class="link" onClick={() => drop(l)}>{t("Delete this list")}</button>
        </section>
      ))}
      <form onSubmit={create} class="inline">
        <label>
          {t("New list")} <input value={name} maxLength={40} onInput={(e) => setName((e.target as HTMLInputElement).value)} aria-invalid={problem ? "true" : undefined} />
        </label>{" "}
        <button type="submit">{t("Make the list")}</button>
        {problem ? <p class="problem" role="alert">{problem}</p> : null}
      </form>
    </div>
  );
}
