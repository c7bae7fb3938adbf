// The shell's clipboard plugin: only the image, which the web engine does not hand a page.
import { invoke } from "./bridge";

/** The clipboard's image as PNG bytes, or null when it holds none. */
export async function readClipboardImage(): Promise<Uint8Array | null> {
  const bytes = await invoke<number[] | ArrayBuffer | null>("plugin:clipboard-manager|read_image");
  if (bytes === null || bytes === undefined) return null;
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
}
