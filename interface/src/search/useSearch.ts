import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { QUERY_KEYS } from "../api/query";
import { searchSession } from "./search-client";
import type { SearchResult } from "./types";

/** An empty query asks for "*", the service's match-all, which with the sort lists the newest. */
export function useSearch(query: string) {
  const trimmed = query.trim();
  const state = useQuery<SearchResult[]>({
    queryKey: [QUERY_KEYS.SEARCH, trimmed],
    queryFn: () => searchSession.searchAcrossCollections(trimmed === "" ? "*" : trimmed),
    staleTime: 5000,
    placeholderData: keepPreviousData,
  });
  return { ...state, results: state.data ?? [] };
}
