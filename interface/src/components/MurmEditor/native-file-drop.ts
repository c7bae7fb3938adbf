// Files dropped on a window whose shell handles drag-and-drop itself arrive as paths; they are
// read through the file-system plugin and handed to the latest subscriber.
import { onDragDrop, readFile, type UnlistenFn } from "../../shell";
import { buildImageMetadata, IMAGE_SIZE_LIMIT_BYTES } from "./image-files";

export type DropHandler = (files: File[]) => void;

export class NativeFileDropManager {
  private count = 0;
  private handler: DropHandler | null = null;
  private unlisten: UnlistenFn | null = null;
  private setup = 0;

  subscribe(handler: DropHandler): () => void {
    this.count += 1;
    this.handler = handler;
    if (!this.unlisten) void this.listen();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.count = Math.max(0, this.count - 1);
      if (this.handler === handler) this.handler = null;
      if (this.count === 0) {
        this.setup += 1;
        this.unlisten?.();
        this.unlisten = null;
      }
    };
  }

  private async listen(): Promise<void> {
    const attempt = ++this.setup;
    try {
      const stop = await onDragDrop((event) => {
        if (event?.type === undefined || event.type === "drop") void this.drop(event?.paths ?? [], attempt);
      });
      if (attempt !== this.setup || this.count === 0) return stop();
      this.unlisten = stop;
    } catch {
      // no native drops in this window
    }
  }

  private async drop(paths: string[], attempt: number): Promise<void> {
    const files: File[] = [];
    for (const path of paths) {
      if (attempt !== this.setup) return;
      const name = path.split(/[/\\]/).pop() || "image";
      const metadata = buildImageMetadata(name);
      if (!metadata) continue;
      try {
        const bytes = await readFile(path);
        if (bytes.byteLength > IMAGE_SIZE_LIMIT_BYTES) continue;
        files.push(new File([bytes as BlobPart], metadata.filename, { type: metadata.contentType, lastModified: Date.now() }));
      } catch {
        // an unreadable file is skipped
      }
    }
    if (files.length > 0 && attempt === this.setup) this.handler?.(files);
  }
}

export const nativeFileDrops = new NativeFileDropManager();
