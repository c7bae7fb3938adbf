// The interface's calls of the maker's service.
import { apiRawRequest, apiRequest, type Paginated } from "./request";
import type {
  Capture,
  ChatMessageOptions,
  CreateCaptureInput,
  TranscriptSentence,
  UpdateCaptureInput,
  UpdateUserInput,
  User,
} from "./types";

const id = (value: string) => encodeURIComponent(value);

export const getCalendarEvents = ({ from, to }: { from: string; to: string }) =>
  apiRequest<unknown[]>("/api/v1/user/calendar_events", "GET", { params: { from, to } });
export const clearCaptureCalendarEvents = (captureId: string) =>
  apiRequest(`/api/v1/captures/${id(captureId)}/calendar_events`, "DELETE");
export const assignCaptureCalendarEvent = (captureId: string, event: { id: string }) =>
  apiRequest<Capture>(`/api/v1/captures/${id(captureId)}/calendar_events`, "POST", {
    data: { calendar_event_id: event.id },
  });
export const generateLogsUploadURL = () =>
  apiRequest<{ logs_upload_url: string }>("/api/v1/desktop/logs_upload_url", "POST");
export const createCapture = (input: CreateCaptureInput) =>
  apiRequest<Capture>("/api/v1/captures", "POST", { data: input });
export const updateCapture = (partial: UpdateCaptureInput) =>
  apiRequest<Capture>(`/api/v1/captures/${id(partial.id)}`, "PATCH", { data: partial });
export const getCapture = (captureId: string) => apiRequest<Capture>(`/api/v1/captures/${id(captureId)}`);
export const getArtifact = (artifactId: string) => apiRequest(`/api/v1/artifacts/${id(artifactId)}`);
export const updateArtifact = (artifactId: string, data: unknown) =>
  apiRequest(`/api/v1/artifacts/${id(artifactId)}`, "PATCH", { data });

/** One line per sentence, "{speaker}: {content}"; the speaker is the original one, else the source. */
export function transcriptText(transcript: TranscriptSentence[]): string {
  return transcript.map((s) => `${s.original_speaker || s.source}: ${s.content}`).join("\n");
}

export function createChatMessage(query: string, options: ChatMessageOptions = {}): Promise<Response> {
  const { transcript, raw_notes, ...rest } = options;
  const data: Record<string, unknown> = { query, ...rest };
  if (transcript) data.transcript = transcriptText(transcript);
  if (raw_notes !== undefined && raw_notes.trim() !== "") data.raw_notes = raw_notes;
  return apiRawRequest("/api/v1/chats", "POST", { data });
}

export function getChatThreads(args: { subjectType: string; subjectId: string; page?: number; perPage?: number }) {
  const params: Record<string, string | number> = { subject_type: args.subjectType, subject_id: args.subjectId };
  if (args.page !== undefined) params.page = args.page;
  if (args.perPage !== undefined) params.per_page = args.perPage;
  return apiRequest<unknown[] | Paginated<unknown[]>>("/api/v1/chat_threads", "GET", { params });
}
export const getChatThread = (threadId: string) => apiRequest(`/api/v1/chat_threads/${id(threadId)}`);
export const getCurrentUser = () => apiRequest<User>("/api/v1/user");
export const updateCurrentUser = (partial: UpdateUserInput) =>
  apiRequest<User>("/api/v1/user", "PATCH", { data: partial });
export const createCableTicket = () => apiRequest<{ ticket: string }>("/api/v1/cable_tickets", "POST");
export const getSearchToken = () => apiRequest<{ token: string }>("/api/v1/user/search_token");
export const exchangeGoogleAuthCode = (code: string, redirectUri: string) =>
  apiRequest("/api/v1/auth/exchange_google_auth_code", "POST", { data: { code, redirect_uri: redirectUri } });
export const sendFeedback = (body: string, uploadUrl: string) =>
  apiRequest("/api/v1/lumivex/feedback", "POST", { data: { body, logs_upload_url: uploadUrl } });
export const createArtifactImageDirectUpload = (
  artifactId: string,
  payload: { filename: string; content_type: string; byte_size: number; checksum: string },
) => apiRequest(`/api/v1/artifacts/${id(artifactId)}/images/direct_uploads`, "POST", { data: payload });
export const finalizeArtifactImageUpload = (artifactId: string, payload: { signed_blob_id: string; alt_text: string }) =>
  apiRequest(`/api/v1/artifacts/${id(artifactId)}/images`, "POST", { data: payload });
export const createRemoteEvent = (event: { title: string; timestamp: string; prefix: string[] }) =>
  apiRequest("/api/v1/user/events", "POST", { data: event });
