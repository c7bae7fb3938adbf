// Which icon an artifact row shows, and its display title.
import { getFileExtension, slugToTitleCase } from "../lib/text-format";

export type ArtifactType = "document" | "code" | "file" | "spreadsheet" | "slides" | "gallery" | "search" | "brand-fingerprint";

export const KIND_TO_ARTIFACT_TYPE: Record<string, ArtifactType> = {
  document: "document",
  spreadsheet: "spreadsheet",
  presentation: "slides",
  html: "code",
  brand_fingerprint: "brand-fingerprint",
  image_gallery: "gallery",
};

export const IMAGE_EXTENSIONS = new Set(["jpg", "jpeg", "png", "gif", "webp", "svg", "bmp", "ico", "heic", "heif"]);

export const EXTENSION_TO_TYPE: Record<string, ArtifactType> = {
  md: "document",
  txt: "document",
  pdf: "document",
  xlsx: "spreadsheet",
  xls: "spreadsheet",
  csv: "spreadsheet",
  html: "code",
  js: "code",
  ts: "code",
  jsx: "code",
  tsx: "code",
  py: "code",
  rb: "code",
  json: "code",
  sh: "code",
  sql: "code",
};

function extensionOf(name: string): string | undefined {
  return getFileExtension(name).toLowerCase() || undefined;
}

// Own keys only: a name ending in ".constructor" is not a known extension.
function typeOfExtension(extension: string): ArtifactType | undefined {
  return Object.hasOwn(EXTENSION_TO_TYPE, extension) ? EXTENSION_TO_TYPE[extension] : undefined;
}

export function getArtifactIconType(artifact: { kind?: string; thumbnail_url?: string | null; filename?: string | null; title?: string }): ArtifactType {
  const byKind = artifact.kind && Object.hasOwn(KIND_TO_ARTIFACT_TYPE, artifact.kind) ? KIND_TO_ARTIFACT_TYPE[artifact.kind] : undefined;
  if (byKind) return byKind;
  if (artifact.thumbnail_url) return "gallery";
  const name = artifact.filename || artifact.title || "";
  if (name.endsWith("-presentation.html")) return "slides";
  const extension = extensionOf(name);
  if (extension === undefined) return "document";
  if (IMAGE_EXTENSIONS.has(extension)) return "gallery";
  return typeOfExtension(extension) ?? "document";
}

export function getArtifactDisplayTitle(title: string): string {
  const extension = extensionOf(title);
  const known = extension !== undefined && (typeOfExtension(extension) !== undefined || IMAGE_EXTENSIONS.has(extension));
  return slugToTitleCase(known ? title.slice(0, title.lastIndexOf(".")) : title);
}
