export interface RecordingSearchResult {
  id: string;
  hashid: string;
  title: string;
  completed_at?: string | null;
  timestamp: number;
}

export interface ArtifactSearchResult {
  id: string;
  hashid: string;
  title: string;
  filename?: string | null;
  kind: string;
  thumbnail_url?: string | null;
  created_at: string;
  timestamp: number;
}

export type SearchResult =
  | { type: "recording"; textMatch: number; data: RecordingSearchResult }
  | { type: "artifact"; textMatch: number; data: ArtifactSearchResult };
