export interface User {
  id: string;
  email: string;
  language: string | null;
  needs_onboarding: boolean;
  admin: boolean;
  has_synced_calendar: boolean;
  [field: string]: unknown;
}

export interface UserUtm {
  utm_content?: string;
  utm_medium?: string;
  utm_source?: string;
  utm_term?: string;
  utm_campaign?: string;
  ps_xid?: string;
  ps_partner_key?: string;
  full_utms: Record<string, string>;
}

export interface UpdateUserInput {
  language_code?: string;
  needs_onboarding?: boolean;
  facets?: { desktop_capture_setting?: boolean; referral_source?: string; desktop_onboarding_completed?: boolean };
  user_utm?: UserUtm;
}

export interface Capture {
  id: string;
  title: string;
  created_at: string;
  calendar_events: Array<{ id: string; [field: string]: unknown }>;
  metadata: Record<string, unknown>;
  [field: string]: unknown;
}

export interface CreateCaptureInput {
  title: string;
  meeting_url: string | null;
  client: string | null;
  metadata: Record<string, unknown>;
}

export interface UpdateCaptureInput {
  id: string;
  title?: string;
  notes?: string;
  metadata?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface TranscriptSentence {
  content: string;
  original_speaker?: string | null;
  source?: string | null;
}

export interface ChatMessageOptions {
  capture_id?: string;
  transcript?: TranscriptSentence[];
  thread_id?: string;
  suggestion_id?: string;
  raw_notes?: string;
  timezone?: string;
  chat_capabilities?: unknown;
  shortcut_id?: string;
  folder_id?: string;
  chat_context?: unknown;
}
