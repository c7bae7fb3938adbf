// The query cache's keys: one factory per resource, used by every query, cache read, cache write
// and invalidation, so that each key is spelt here only. A key starts with its resource's name;
// invalidating a key also invalidates the longer keys that begin with it.

/** The resources' names, each the first element of its keys. */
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

/** What a chat thread belongs to. */
export type SubjectType = "capture" | "folder";

export const userKeys = {
  /** The signed-in user. */
  current: [QUERY_KEYS.CURRENT_USER] as const,
};

export const captureKeys = {
  /** Every capture entry: the lists, each capture and what hangs below one. */
  all: [QUERY_KEYS.CAPTURES] as const,
  detail: (captureId: string) => [QUERY_KEYS.CAPTURES, captureId] as const,
  /** The list of a capture's chat threads. */
  chatThreads: (captureId: string) => [QUERY_KEYS.CAPTURES, captureId, QUERY_KEYS.CHAT_THREADS] as const,
};

export const artifactKeys = {
  detail: (artifactId: string) => [QUERY_KEYS.ARTIFACTS, artifactId] as const,
};

export const chatThreadKeys = {
  /** One thread: under its capture or folder, or on its own without a subject. */
  detail: (threadId: string, subjectId?: string | null, subjectType: SubjectType = "capture") =>
    subjectId
      ? ([subjectType === "capture" ? QUERY_KEYS.CAPTURES : QUERY_KEYS.FOLDERS, subjectId, QUERY_KEYS.CHAT_THREADS, threadId] as const)
      : ([QUERY_KEYS.CHAT_THREADS, threadId] as const),
};

export const chatRequestKeys = {
  /** The stream state of one chat request; absent parts are left out. */
  state: (subjectId?: string | null, threadId?: string | null) =>
    [QUERY_KEYS.QUERIES, ...(subjectId ? [subjectId] : []), ...(threadId ? [threadId] : [])] as const,
};

export const calendarEventKeys = {
  span: (from: string, to: string) => [QUERY_KEYS.CALENDAR_EVENTS, from, to] as const,
};

export const searchKeys = {
  results: (query: string) => [QUERY_KEYS.SEARCH, query] as const,
};
