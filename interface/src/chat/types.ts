export interface Artifact {
  id: string;
  kind: string;
  status?: string;
  metadata?: { summary?: { content?: string }; [member: string]: unknown };
  content?: string;
  [member: string]: unknown;
}

export const DOCUMENTISH_KINDS = ["notepad", "meeting_summary", "document", "slack_message", "gmail_message", "code_prompt", "calendar_event"] as const;
export type DocumentishArtifact = Artifact & { kind: (typeof DOCUMENTISH_KINDS)[number] };

export interface ChatThreadMessage {
  id: string;
  role: "user" | "assistant" | "tool";
  content: string;
  references: unknown[];
}

export interface ChatThread {
  id: string;
  status?: string;
  metadata?: { kind?: string; [member: string]: unknown };
  messages?: ChatThreadMessage[];
  artifacts?: Artifact[];
  [member: string]: unknown;
}

export interface QueryInfoData {
  streamingArtifactIds: string[];
  toolMessage: string;
  answerStatus?: unknown;
  references: unknown[];
  searchLogId: string;
  suggestions: unknown[];
  threadId: string | null;
  captureId: string | null;
  isEndOfStream: boolean;
  isLoading: boolean;
  isAnswerEmpty: boolean;
  thread?: ChatThread;
}

export function defaultQueryInfo(): QueryInfoData {
  return {
    streamingArtifactIds: [],
    toolMessage: "",
    answerStatus: undefined,
    references: [],
    searchLogId: "",
    suggestions: [],
    threadId: null,
    captureId: null,
    isEndOfStream: false,
    isLoading: false,
    isAnswerEmpty: true,
  };
}

export type StreamListener = (text: string, artifacts: Map<string, Artifact>) => void;
