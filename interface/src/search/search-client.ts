// The search service: a per-window key from the maker's service, a client built per key with
// its own result cache, and the one multi-search over meetings and artifacts.
import { getSearchToken } from "../api/catalogue";
import { isHealthCheckError } from "../api/errors";
import { config } from "../config";
import { withTimeout } from "../lib/page-helpers";
import { reportError } from "../lib/reporting";
import type { ArtifactSearchResult, RecordingSearchResult, SearchResult } from "./types";

export const API_KEY_CACHE_TIME = 900_000;
export const CACHE_TIME = 120_000;
// Every keystroke is a new query: the answers are kept for CACHE_TIME and this many at most.
export const MAX_CACHED_ANSWERS = 100;
// The limit of the key request and of the search itself: a window waits no longer for rows.
export const SEARCH_TIMEOUT_MS = 10_000;
export const PER_PAGE = 10;
export const SEARCH_KEY_HEADER = "X-Search-API-Key";

export interface SearchParams {
  collection: string;
  q: string;
  query_by: string;
  filter_by?: string;
  sort_by: string;
  per_page: number;
}

interface Hit<T> {
  document: T;
  text_match: number;
}
interface MultiSearchAnswer {
  results: Array<{ hits?: Array<Hit<unknown>> }>;
}

export function collectionSearches(query: string): SearchParams[] {
  return [
    {
      collection: "Recording",
      q: query,
      query_by: "title,gist,participant_names,participant_emails",
      sort_by: "timestamp:desc",
      per_page: PER_PAGE,
    },
    {
      collection: "Artifact",
      q: query,
      query_by: "title,content",
      filter_by: "kind:[document,spreadsheet,presentation,html,brand_fingerprint,image_gallery,sandbox_file]",
      sort_by: "timestamp:desc",
      per_page: PER_PAGE,
    },
  ];
}

export class SearchClient {
  private cache = new Map<string, { at: number; answer: MultiSearchAnswer }>();

  constructor(
    readonly apiKey: string,
    private readonly host: string = config.searchHost,
    private readonly now: () => number = Date.now,
    private readonly timeoutMs: number = SEARCH_TIMEOUT_MS,
  ) {}

  get cachedAnswers(): number {
    return this.cache.size;
  }

  async multiSearch(searches: SearchParams[]): Promise<MultiSearchAnswer> {
    const body = JSON.stringify({ searches });
    const cached = this.cache.get(body);
    if (cached && this.now() - cached.at < CACHE_TIME) return cached.answer;
    const answer = await this.post(body);
    this.remember(body, answer);
    return answer;
  }

  private async post(body: string): Promise<MultiSearchAnswer> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.timeoutMs);
    try {
      // The key goes in a header only, so that no address (and no log of one) carries it.
      const response = await fetch(`${this.host.replace(/\/+$/, "")}/multi_search`, {
        method: "POST",
        headers: { "Content-Type": "application/json", [SEARCH_KEY_HEADER]: this.apiKey },
        body,
        signal: abort.signal,
      });
      if (!response.ok) throw new Error(`Search failed with status ${response.status}`);
      const answer = (await response.json()) as MultiSearchAnswer;
      if (!Array.isArray(answer?.results)) throw new Error("Search answer without results");
      return answer;
    } catch (error) {
      if (abort.signal.aborted) throw new Error(`Search timed out after ${this.timeoutMs}ms`);
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  private remember(body: string, answer: MultiSearchAnswer): void {
    const at = this.now();
    this.cache.delete(body);
    // A Map iterates in insertion order, so the oldest answers come first.
    for (const [key, entry] of this.cache) {
      if (at - entry.at < CACHE_TIME && this.cache.size < MAX_CACHED_ANSWERS) break;
      this.cache.delete(key);
    }
    this.cache.set(body, { at, answer });
  }
}

/** What one search answers: its rows, and whether it failed because no service could be reached. */
export interface SearchAnswer {
  rows: SearchResult[];
  unreachable: boolean;
}

/**
 * Whether a search failure means that the service or the search host gave no answer at all:
 * the request layer's outage check, a fetch that never reached a server, or no answer in time.
 */
export function isUnreachableError(error: unknown): boolean {
  if (isHealthCheckError(error)) return true;
  if (error instanceof TypeError) return true;
  return error instanceof Error && /timed out after/.test(error.message);
}

/** The window's key and client; a new client only when the key changes. */
export class SearchSession {
  private key: { token: string; expires: number } | undefined;
  private client: SearchClient | undefined;

  constructor(
    private readonly fetchToken: () => Promise<{ token: string }> = getSearchToken,
    private readonly now: () => number = Date.now,
    private readonly host?: string,
    private readonly timeoutMs?: number,
  ) {}

  async getApiKey(): Promise<string> {
    if (this.key && this.now() < this.key.expires) return this.key.token;
    const { token } = await withTimeout(this.fetchToken(), this.timeoutMs ?? SEARCH_TIMEOUT_MS, "Search key request");
    if (typeof token !== "string" || token === "") throw new Error("The search key answer holds no token");
    this.key = { token, expires: this.now() + API_KEY_CACHE_TIME };
    return token;
  }

  async getClient(): Promise<SearchClient> {
    const key = await this.getApiKey();
    if (!this.client || this.client.apiKey !== key) this.client = new SearchClient(key, this.host, this.now, this.timeoutMs);
    return this.client;
  }

  /** Never raises: a failure is reported and answers no rows. */
  async searchAcrossCollections(query: string): Promise<SearchResult[]> {
    return (await this.search(query)).rows;
  }

  /** As `searchAcrossCollections`, telling a failure to reach the service apart. */
  async search(query: string): Promise<SearchAnswer> {
    if (query.trim() === "") return { rows: [], unreachable: false };
    try {
      const client = await this.getClient();
      const { results } = await client.multiSearch(collectionSearches(query));
      const rows: SearchResult[] = [
        ...(results[0]?.hits ?? []).map((hit) => ({
          type: "recording" as const,
          textMatch: hit.text_match,
          data: hit.document as RecordingSearchResult,
        })),
        ...(results[1]?.hits ?? []).map((hit) => ({
          type: "artifact" as const,
          textMatch: hit.text_match,
          data: hit.document as ArtifactSearchResult,
        })),
      ];
      // Array.prototype.sort is stable: meetings stay before artifacts on equal timestamps.
      return { rows: rows.sort((a, b) => (b.data.timestamp ?? 0) - (a.data.timestamp ?? 0)), unreachable: false };
    } catch (error) {
      console.error("Search failed", error);
      reportError(error);
      return { rows: [], unreachable: isUnreachableError(error) };
    }
  }
}

export const searchSession = new SearchSession();
