import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";

export const QUERY_KEYS = {
  FOLDERS: "folders",
  ARTIFACTS: "artifacts",
  ARTIFACT_SHARES: "artifact_shares",
  ASSOCIATES: "associates",
  SHARES: "shares",
  SUBJECTS: "subjects",
  SHORTCUTS: "shortcuts",
  SUGGESTIONS: "suggestions",
  CAPTURES: "captures",
  CHAT_THREADS: "chat_threads",
  CURRENT_USER: "current_user",
  GENERATING_SUGGESTIONS: "generating_suggestions",
  NOTES: "notes",
  UPLOAD_URLS: "upload_urls",
  TRANSCRIPT: "transcript",
  QUERIES: "queries",
  CALENDAR_EVENTS: "calendar_events",
  INVITES: "invites",
  SEARCH: "search",
  EMAIL_ALIASES: "email_aliases",
  EMAIL_CONTACTS: "email_contacts",
  EMAIL_CONTACTS_SEARCH: "email_contacts_search",
} as const;

/** The query-cache entry of one capture. */
export const captureKey = (captureId: string) => [QUERY_KEYS.CAPTURES, captureId] as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      // Fetched again whenever a component that uses the query mounts, fresh or not.
      queries: { staleTime: 5 * 60 * 1000, retry: 1, refetchOnMount: "always" },
    },
  });
}

export function QueryProvider({ children, client }: { children: ReactNode; client?: QueryClient }) {
  const [queryClient] = useState(() => client ?? createQueryClient());
  return <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
}
