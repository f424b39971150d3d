// Help: the sections and their articles, a search, and one article.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import { api, message, navScreens, toast } from "../../store";
import { Markdown } from "../../ui/markdown";

interface ArticleRow {
  slug: string;
  title: string;
  stub: boolean;
  lead: string;
}

interface HelpList {
  sections: { id: string; title: string; articles: ArticleRow[] }[];
}

interface Article extends ArticleRow {
  section: string;
  tags: string[];
  body: string;
}

// An article about a page ("page-review") whose screen the navigation does
// not show: that page is not in this program yet.
function pageMissing(slug: string): boolean {
  const shown = navScreens.value;
  return slug.startsWith("page-") && shown.length > 0 && !shown.includes(slug.slice(5));
}

function Row({ a }: { a: ArticleRow }) {
  return (
    <li>
      <a href={`#/help/${a.slug}`}>{a.title}</a>
      {a.stub ? <span class="tag">{t("Coming soon")}</span> : pageMissing(a.slug) ? <span class="tag">{t("Not in Vorn yet")}</span> : null}
      {a.lead ? <p class="lead">{a.lead}</p> : null}
    </li>
  );
}

function Index() {
  const [list, setList] = useState<HelpList | null>(null);
  const [q, setQ] = useState("");
  const [results, setResults] = useState<ArticleRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    api.get<HelpList>("/api/help").then(setList, (e) => setError(message(e)));
  }, []);

  useEffect(() => {
    if (!q.trim()) {
      setResults(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      api.get<{ results: ArticleRow[] }>(`/api/help/search?q=${encodeURIComponent(q)}`).then(
        (r) => live && setResults(r.results),
        (e) => live && setError(message(e)),
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q]);

  async function reset() {
    try {
      await api.put("/api/help/seen", { reset: true });
      toast(t("Tours and page introductions will show again"));
    } catch (e) {
      toast(message(e), "error");
    }
  }

  return (
    <div class="screen help">
      <h1>{t("Help")}</h1>
      <div class="field">
        <label for="help-search">{t("Search Help")}</label>
        <input id="help-search" type="search" value={q} onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)} />
      </div>
      {error ? <p role="alert" class="problem">{error}</p> : null}
      {results ? (
        <section aria-label={t("Search results")}>
          {results.length ? <ul class="articles">{results.map((a) => <Row key={a.slug} a={a} />)}</ul> : <p>{t("Nothing found")}</p>}
        </section>
      ) : (
        list?.sections.map((s) => (
          <section key={s.id} aria-labelledby={`help-${s.id}`}>
            <h2 id={`help-${s.id}`}>{s.title}</h2>
            <ul class="articles">{s.articles.map((a) => <Row key={a.slug} a={a} />)}</ul>
          </section>
        ))
      )}
      <button type="button" onClick={reset}>
        {t("Show tours and introductions again")}
      </button>
    </div>
  );
}

// The lead is usually the body's own first sentences: shown twice it reads
// as a stutter, so it stands alone only when the body does not open with it.
function opensWith(body: string, lead: string): boolean {
  const plain = (x: string) => x.replace(/\[([^\]]+)\]\([^)]+\)/g, "$1").replace(/[*`]/g, "").replace(/\s+/g, " ").trim();
  return plain(body).startsWith(plain(lead).replace(/…$/, ""));
}

function ArticleView({ slug }: { slug: string }) {
  const [a, setA] = useState<Article | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setA(null);
    setError(null);
    api.get<Article>(`/api/help/${encodeURIComponent(slug)}`).then(setA, (e) => setError(message(e)));
  }, [slug]);
  return (
    <div class="screen help article">
      <a href="#/help">{t("All Help articles")}</a>
      {error ? <p role="alert" class="problem">{error}</p> : null}
      {a ? (
        <article>
          <h1>{a.title}</h1>
          {a.lead && (a.stub || !opensWith(a.body, a.lead)) ? <p class="lead">{a.lead}</p> : null}
          {a.stub ? <p>{t("This article is not written yet.")}</p> : <Markdown text={a.body} />}
        </article>
      ) : null}
    </div>
  );
}

export function Help({ slug }: { slug?: string }) {
  return slug ? <ArticleView slug={slug} /> : <Index />;
}
