// Image files accepted into a note: their names and types, checksum, and the object-store PUT.
import SparkMD5 from "spark-md5";
import { v4 as uuidv4 } from "uuid";

export const IMAGE_SIZE_LIMIT_BYTES = 2_097_152;
export const MAX_CONCURRENT_UPLOADS = 3;

export const EXTENSION_TO_MIME: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  gif: "image/gif",
  webp: "image/webp",
  heic: "image/heic",
  heif: "image/heif",
};
const ALLOWED_TYPES = new Set(Object.values(EXTENSION_TO_MIME));

function splitName(name: string): { stem: string; extension: string | undefined } {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return { stem: name, extension: undefined };
  return { stem: name.slice(0, dot), extension: name.slice(dot + 1) };
}

export interface ImageMetadata {
  filename: string;
  contentType: string;
  extension: string;
}

export function buildImageMetadata(name: string, typeHint?: string): ImageMetadata | undefined {
  const trimmed = name.trim();
  const hint = (typeHint ?? "").toLowerCase();
  const { stem, extension: raw } = splitName(trimmed);
  let extension = (raw ?? trimmed).toLowerCase();
  if (!(extension in EXTENSION_TO_MIME)) {
    // "image/jpeg" gives "jpeg".
    extension = Object.keys(EXTENSION_TO_MIME).find((key) => EXTENSION_TO_MIME[key] === hint && hint.endsWith(`/${key}`)) ?? "";
    if (extension === "") return undefined;
  }
  const contentType = ALLOWED_TYPES.has(hint) ? hint : EXTENSION_TO_MIME[extension];
  if (!contentType) return undefined;
  let filename: string;
  if (trimmed === "") filename = `image-${uuidv4()}.${extension}`;
  else filename = `${(raw === undefined ? trimmed : stem) || "image"}.${extension}`;
  return { filename, contentType, extension };
}

export function deriveAltText(name: string): string {
  const dot = name.lastIndexOf(".");
  const stem = dot < 0 ? name : name.slice(0, dot);
  const text = stem.replace(/[_-]+/g, " ");
  return text === "" ? "image" : text;
}

/** base64 of the MD5 digest of the whole file (24 characters). */
export async function computeChecksum(file: Blob): Promise<string> {
  const raw = SparkMD5.ArrayBuffer.hash(await file.arrayBuffer(), true);
  return btoa(raw);
}

export class UploadAbortedError extends Error {
  constructor() {
    super("Upload aborted");
    this.name = "UploadAbortedError";
  }
}

export class UploadError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = "UploadError";
  }
}

/** PUTs the file's raw bytes with exactly the headers the service handed out. */
export async function uploadFileToS3(file: Blob, url: string, headers: Record<string, string>, signal: AbortSignal): Promise<void> {
  let response: Response;
  try {
    // An ArrayBuffer body adds no content type of its own.
    response = await fetch(url, { method: "PUT", headers, body: await file.arrayBuffer(), signal });
  } catch (error) {
    if (signal.aborted || (error as { name?: string })?.name === "AbortError") throw new UploadAbortedError();
    throw new UploadError("Network error while uploading image");
  }
  if (response.status < 200 || response.status > 299) throw new UploadError(`Upload failed with status ${response.status}`, response.status);
}
