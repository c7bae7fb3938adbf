import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { searchKeys } from "../api/query-keys";
import { useAuthStatus } from "../api/user";
import { AuthStatus } from "../api/auth-store";
import { searchSession, type SearchAnswer } from "./search-client";

/** How often a search that could not reach the service is tried again while the window shows. */
export const UNREACHABLE_RETRY_MS = 5000;

/** An empty query asks for "*", the service's match-all, which with the sort lists the newest. */
export function useSearch(query: string) {
  const trimmed = query.trim();
  // The search key belongs to a signed-in user.
  const signedIn = useAuthStatus() === AuthStatus.Authenticated;
  const state = useQuery<SearchAnswer>({
    enabled: signedIn,
    queryKey: searchKeys.results(trimmed),
    queryFn: () => searchSession.search(trimmed === "" ? "*" : trimmed),
    staleTime: 5000,
    placeholderData: keepPreviousData,
    // The list comes back by itself once the service answers again.
    refetchInterval: (current) => (current.state.data?.unreachable ? UNREACHABLE_RETRY_MS : false),
  });
  return {
    results: state.data?.rows ?? [],
    data: state.data,
    unreachable: state.data?.unreachable === true,
    isLoading: state.isLoading,
    isFetching: state.isFetching,
  };
}
