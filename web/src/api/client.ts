// The one client of the JSON API. The secret travels in the page's cookie;
// every request names the page's language; answers to GET are kept with
// their ETag and revalidated. Errors come back as ApiError carrying the
// server's own sentence.

export class ApiError extends Error {
  status: number;
  code: string;
  constructor(status: number, code: string, message: string) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

// Why a request failed, for the shell: the server is gone, a restore holds
// it, or the welcome has not been answered.
export type Trouble = "offline" | "restoring" | "not_started" | "no_key";

export interface ClientHooks {
  lang(): string;
  trouble(kind: Trouble, text?: string): void;
  // A request got through: the server is reachable again.
  reached(): void;
  fetch?: typeof fetch;
}

export class Client {
  private kept = new Map<string, { etag: string; data: unknown; version: string | null }>();
  // The data version the server named last, on any answer.
  private latest: string | null = null;
  constructor(private hooks: ClientHooks) {}

  private async send(method: string, path: string, body?: unknown, raw?: Blob | ArrayBuffer): Promise<Response> {
    const headers: Record<string, string> = { "X-Vorn-Lang": this.hooks.lang() };
    let payload: BodyInit | undefined;
    if (raw !== undefined) {
      headers["Content-Type"] = "application/octet-stream";
      payload = raw as BodyInit;
    } else if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      payload = JSON.stringify(body);
    }
    const kept = method === "GET" ? this.kept.get(path) : undefined;
    if (kept) headers["If-None-Match"] = kept.etag;
    const f = this.hooks.fetch ?? fetch.bind(window);
    let res: Response;
    try {
      res = await f(path, { method, headers, body: payload, credentials: "same-origin", cache: "no-store" });
    } catch (e) {
      this.hooks.trouble("offline");
      throw new ApiError(0, "offline", String(e));
    }
    this.hooks.reached();
    const version = res.headers.get("X-Vorn-Version");
    if (version) this.latest = version;
    return res;
  }

  private async answer<T>(method: string, path: string, res: Response): Promise<T> {
    if (res.status === 304 && method === "GET") {
      const kept = this.kept.get(path);
      if (kept) return kept.data as T;
    }
    let data: unknown = null;
    const text = await res.text();
    if (text) {
      try {
        data = JSON.parse(text);
      } catch {
        data = text;
      }
    }
    if (!res.ok) {
      const obj = (data && typeof data === "object" ? data : {}) as { error?: string; code?: string };
      // A route this build has no handler for answers a bare "not found".
      const code = obj.code ?? (res.status === 404 ? "no_route" : "error");
      if (res.status === 503 && code === "restore_in_progress") this.hooks.trouble("restoring");
      if (res.status === 409 && code === "not_started") this.hooks.trouble("not_started");
      if (res.status === 403 && code === "no_key") this.hooks.trouble("no_key", obj.error);
      throw new ApiError(res.status, code, obj.error ?? (typeof data === "string" ? data : res.statusText));
    }
    if (method === "GET") {
      const etag = res.headers.get("ETag");
      if (etag) this.kept.set(path, { etag, data, version: res.headers.get("X-Vorn-Version") });
      else this.kept.delete(path);
    }
    return data as T;
  }

  async get<T>(path: string): Promise<T> {
    return this.answer<T>("GET", path, await this.send("GET", path));
  }
  async post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.answer<T>("POST", path, await this.send("POST", path, body));
  }
  async put<T>(path: string, body: unknown): Promise<T> {
    return this.answer<T>("PUT", path, await this.send("PUT", path, body));
  }
  async del<T>(path: string): Promise<T> {
    return this.answer<T>("DELETE", path, await this.send("DELETE", path));
  }
  async upload<T>(path: string, data: Blob | ArrayBuffer): Promise<T> {
    return this.answer<T>("POST", path, await this.send("POST", path, undefined, data));
  }
  // A kept answer that is still current (taken under the data version the
  // server named last), for showing at once while it is revalidated.
  fresh<T>(path: string): T | undefined {
    const k = this.kept.get(path);
    return k && k.version !== null && k.version === this.latest ? (k.data as T) : undefined;
  }
  // Forgets kept answers (after the language changed, say).
  forget(): void {
    this.kept.clear();
  }
}
