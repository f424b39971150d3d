// A GET answer a screen shows: asked again whenever the path or the server's
// data changes; an answer that arrives after the screen moved on is dropped.
import { useEffect, useState } from "preact/hooks";
import { api, dataVersion, message } from "../store";

// [answer, the server's sentence when it refused]; nothing is asked while
// `path` is null. `keep` holds the last answer while the next is on its way.
export function useAnswer<T>(path: string | null, keep = true): [T | null, string | null] {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!keep) setData(null);
    if (path === null) return;
    let live = true;
    api.get<T>(path).then(
      (x) => {
        if (!live) return;
        setData(x);
        setError(null);
      },
      (e) => {
        if (!live) return;
        if (!keep) setData(null);
        setError(message(e));
      },
    );
    return () => {
      live = false;
    };
  }, [path, dataVersion.value]);
  return [data, error];
}
