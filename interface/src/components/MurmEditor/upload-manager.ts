// The image uploads of one notes pane: checked, shown as placeholders, at most three at a time
// through the direct-upload protocol, then swapped for the served image.
import type { Editor } from "@tiptap/core";
import { v4 as uuidv4 } from "uuid";
import { createArtifactImageDirectUpload, finalizeArtifactImageUpload } from "../../api/catalogue";
import { logEvent } from "../../lib/analytics";
import { showToast } from "../../lib/toast";
import { findPlaceholderPosition, PLACEHOLDER_NODE, type UploadStatus } from "./extensions";
import {
  buildImageMetadata,
  computeChecksum,
  deriveAltText,
  IMAGE_SIZE_LIMIT_BYTES,
  MAX_CONCURRENT_UPLOADS,
  UploadAbortedError,
  uploadFileToS3,
} from "./image-files";

export interface UploadEntry {
  id: string;
  placeholderId: string;
  file: Blob;
  filename: string;
  contentType: string;
  width?: number;
  height?: number;
  previewUrl?: string;
  status: UploadStatus;
  error: string | null;
  altText: string;
  abort?: AbortController;
}

interface DirectUpload {
  url: string;
  headers: Record<string, string>;
  blob_signed_id: string;
}

export interface UploadServices {
  createDirectUpload: (artifactId: string, payload: { filename: string; content_type: string; byte_size: number; checksum: string }) => Promise<unknown>;
  finalize: (artifactId: string, payload: { signed_blob_id: string; alt_text: string }) => Promise<unknown>;
}

const defaultServices: UploadServices = {
  createDirectUpload: createArtifactImageDirectUpload,
  finalize: finalizeArtifactImageUpload,
};

export const ERROR_PLACEHOLDER_MS = 1000;

export async function probeImageDimensions(url: string): Promise<{ width: number; height: number } | undefined> {
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    if (image.naturalWidth > 0 && image.naturalHeight > 0) return { width: image.naturalWidth, height: image.naturalHeight };
  } catch {
    console.error("Could not determine image dimensions");
  }
  return undefined;
}

export class ImageUploadManager {
  readonly entries: UploadEntry[] = [];
  private disposed = false;

  constructor(
    private readonly editor: () => Editor | null,
    private readonly artifactId: string | undefined,
    private readonly isEnabled: () => boolean,
    private readonly services: UploadServices = defaultServices,
  ) {}

  async addFiles(files: File[], position?: number): Promise<void> {
    const editor = this.editor();
    if (!this.isEnabled() || !editor || !this.artifactId || files.length === 0) return;
    let at = position ?? editor.state.selection.to ?? editor.state.selection.from ?? editor.state.doc.content.size;
    for (const file of files) {
      if (file.size > IMAGE_SIZE_LIMIT_BYTES) {
        showToast("error", "Please choose an image smaller than 2 MB.");
        logEvent("Desktop_ArtifactImageUploadRejected", this.artifactId, { reason: "size", filename: file.name });
        continue;
      }
      const metadata = buildImageMetadata(file.name, file.type);
      if (!metadata) {
        showToast("error", "We couldn’t process that image. Try again with a different format.");
        logEvent("Desktop_ArtifactImageUploadRejected", this.artifactId, { reason: "type", filename: file.name });
        continue;
      }
      const previewUrl = URL.createObjectURL(file);
      const size = await probeImageDimensions(previewUrl);
      const id = uuidv4();
      const inserted = editor
        .chain()
        .focus()
        .setTextSelection(Math.min(at, editor.state.doc.content.size))
        .insertImagePlaceholder({ id, filename: metadata.filename, width: size?.width, height: size?.height, previewUrl })
        .run();
      const range = inserted ? findPlaceholderPosition(PLACEHOLDER_NODE, editor, id) : undefined;
      if (!range) {
        URL.revokeObjectURL(previewUrl);
        continue;
      }
      at = range.to;
      this.entries.push({
        id,
        placeholderId: id,
        file,
        filename: metadata.filename,
        contentType: metadata.contentType,
        width: size?.width,
        height: size?.height,
        previewUrl,
        status: "queued",
        error: null,
        altText: deriveAltText(file.name),
      });
      this.schedule();
    }
  }

  schedule(): void {
    if (this.disposed || !this.editor() || !this.artifactId) return;
    const running = this.entries.filter((entry) => entry.status === "uploading" || entry.status === "finalizing").length;
    const queued = this.entries.filter((entry) => entry.status === "queued").slice(0, Math.max(0, MAX_CONCURRENT_UPLOADS - running));
    for (const entry of queued) void this.startUpload(entry);
  }

  private setStatus(entry: UploadEntry, status: UploadStatus, error: string | null = null): void {
    entry.status = status;
    entry.error = error;
    this.editor()?.commands.updateImagePlaceholder({ id: entry.placeholderId, status, error });
  }

  private remove(entry: UploadEntry): void {
    const index = this.entries.indexOf(entry);
    if (index >= 0) this.entries.splice(index, 1);
    if (entry.previewUrl) URL.revokeObjectURL(entry.previewUrl);
  }

  private async startUpload(entry: UploadEntry): Promise<void> {
    const artifactId = this.artifactId!;
    entry.abort = new AbortController();
    this.setStatus(entry, "uploading");
    try {
      logEvent("Desktop_ArtifactImageUploadPresignStart", artifactId, { filename: entry.filename });
      const checksum = await computeChecksum(entry.file);
      const direct = (await this.services.createDirectUpload(artifactId, {
        filename: entry.filename,
        content_type: entry.contentType,
        byte_size: entry.file.size,
        checksum,
      })) as DirectUpload;
      logEvent("Desktop_ArtifactImageUploadPresignSuccess", artifactId, { filename: entry.filename });
      await uploadFileToS3(entry.file, direct.url, direct.headers ?? {}, entry.abort.signal);
      this.setStatus(entry, "finalizing");
      logEvent("Desktop_ArtifactImageUploadFinalizeStart", artifactId, { filename: entry.filename });
      const { optimized_url: src } = (await this.services.finalize(artifactId, {
        signed_blob_id: direct.blob_signed_id,
        alt_text: entry.altText,
      })) as { optimized_url: string };
      logEvent("Desktop_ArtifactImageUploadFinalizeSuccess", artifactId, { filename: entry.filename });
      const editor = this.editor();
      const range = editor ? findPlaceholderPosition(PLACEHOLDER_NODE, editor, entry.placeholderId) : undefined;
      if (editor && range) {
        editor
          .chain()
          .focus()
          .insertContentAt(range, {
            type: "image",
            attrs: { src, alt: entry.altText, title: entry.altText, width: entry.width ?? null, height: entry.height ?? null },
          })
          .run();
      }
      this.remove(entry);
    } catch (error) {
      if (this.disposed) return;
      if (error instanceof UploadAbortedError) {
        this.editor()?.commands.removeImagePlaceholder(entry.placeholderId);
        this.remove(entry);
        logEvent("Desktop_ArtifactImageUploadCanceled", artifactId, { filename: entry.filename });
      } else {
        const message = error instanceof Error ? error.message : String(error);
        showToast("error", "We couldn’t upload this image. Please try again.");
        logEvent("Desktop_ArtifactImageUploadFailed", artifactId, {
          filename: entry.filename,
          message,
          status: (error as { status?: number })?.status,
        });
        entry.abort = undefined;
        this.setStatus(entry, "error", message);
        setTimeout(() => this.editor()?.commands.removeImagePlaceholder(entry.placeholderId), ERROR_PLACEHOLDER_MS);
      }
    } finally {
      this.schedule();
    }
  }

  /** The pane went away: every running PUT is aborted, every preview released. */
  dispose(): void {
    this.disposed = true;
    for (const entry of [...this.entries]) {
      entry.abort?.abort();
      if (entry.previewUrl) URL.revokeObjectURL(entry.previewUrl);
    }
  }
}
