import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { searchKeys } from "../api/query-keys";
import { useAuthStatus } from "../api/user";
import { AuthStatus } from "../api/auth-store";
import { searchSession } from "./search-client";
import type { SearchResult } from "./types";

/** An empty query asks for "*", the service's match-all, which with the sort lists the newest. */
export function useSearch(query: string) {
  const trimmed = query.trim();
  // The search key belongs to a signed-in user.
  const signedIn = useAuthStatus() === AuthStatus.Authenticated;
  const state = useQuery<SearchResult[]>({
    enabled: signedIn,
    queryKey: searchKeys.results(trimmed),
    queryFn: () => searchSession.searchAcrossCollections(trimmed === "" ? "*" : trimmed),
    staleTime: 5000,
    placeholderData: keepPreviousData,
  });
  return { results: state.data ?? [], data: state.data, isLoading: state.isLoading, isFetching: state.isFetching };
}
