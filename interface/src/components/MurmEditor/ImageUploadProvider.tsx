import type { Editor } from "@tiptap/core";
import { createContext, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { readClipboardImage } from "../../shell";
import { nativeFileDrops } from "./native-file-drop";
import { ImageUploadManager } from "./upload-manager";

export interface ImageUploadContextValue {
  handlePaste: (event: ClipboardEvent, position: number) => boolean;
  handleDrop: (event: DragEvent, position: number) => boolean;
  enqueueFiles: (files: File[], position?: number) => void;
  isEnabled: boolean;
}

const inert: ImageUploadContextValue = {
  handlePaste: () => false,
  handleDrop: () => false,
  enqueueFiles: () => {},
  isEnabled: false,
};

const ImageUploadContext = createContext<ImageUploadContextValue>(inert);

function filesOf(list: FileList | null | undefined): File[] {
  return list ? Array.from(list) : [];
}

/**
 * The files a paste carries. WebKitGTK hands a copied image only as a file item of the
 * clipboard data, with an empty file list, so the items are read first.
 */
export function pastedFiles(data: DataTransfer | null | undefined): File[] {
  const fromItems = Array.from(data?.items ?? [])
    .filter((item) => item.kind === "file")
    .map((item) => item.getAsFile())
    .filter((file): file is File => file !== null);
  return fromItems.length > 0 ? fromItems : filesOf(data?.files);
}

/**
 * Whether a paste without files may still hold an image that only the shell can read: WebKitGTK
 * hands a page no data at all for a copied image, and may list an image type with no file.
 */
export function mayHoldNativeImage(data: DataTransfer | null | undefined): boolean {
  const types = Array.from(data?.types ?? []);
  return types.length === 0 || types.some((type) => type.startsWith("image/"));
}

async function nativeClipboardImage(): Promise<File[]> {
  try {
    const png = await readClipboardImage();
    // No name: the upload names it "image-{UUID}.png".
    return png ? [new File([png as BlobPart], "", { type: "image/png", lastModified: Date.now() })] : [];
  } catch (error) {
    console.warn("Could not read the clipboard's image", error);
    return [];
  }
}

export function useImageUploadManager({ editor, artifactId, isEnabled }: { editor: Editor | null; artifactId?: string; isEnabled: boolean }) {
  const enabled = useRef(isEnabled);
  enabled.current = isEnabled;
  const manager = useMemo(() => new ImageUploadManager(() => editor, artifactId, () => enabled.current), [editor, artifactId]);
  useEffect(() => () => manager.dispose(), [manager]);
  return useMemo<ImageUploadContextValue>(() => {
    const take = (event: Event, files: File[], position: number) => {
      if (files.length === 0) return false;
      event.preventDefault();
      void manager.addFiles(files, position);
      return true;
    };
    return {
      handlePaste: (event, position) => {
        if (take(event, pastedFiles(event.clipboardData), position)) return true;
        if (!enabled.current || !mayHoldNativeImage(event.clipboardData)) return false;
        // Nothing the default paste could insert: the shell is asked instead.
        event.preventDefault();
        void nativeClipboardImage().then((files) => {
          if (files.length > 0) void manager.addFiles(files, position);
        });
        return true;
      },
      handleDrop: (event, position) => take(event, filesOf(event.dataTransfer?.files), position),
      enqueueFiles: (files, position) => void manager.addFiles(files, position),
      isEnabled,
    };
  }, [manager, isEnabled]);
}

export function ImageUploadProvider({ artifactId, editor, isEnabled, children }: { artifactId?: string; editor: Editor | null; isEnabled: boolean; children: ReactNode }) {
  const value = useImageUploadManager({ editor, artifactId, isEnabled });
  useEffect(() => {
    if (!isEnabled) return;
    return nativeFileDrops.subscribe((files) => value.enqueueFiles(files));
  }, [isEnabled, value]);
  return <ImageUploadContext.Provider value={value}>{children}</ImageUploadContext.Provider>;
}

export function useImageUploadContext(): ImageUploadContextValue {
  return useContext(ImageUploadContext);
}
