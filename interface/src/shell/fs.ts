// The shell's file-system plugin, inside the scope the shell grants this window.
import { invoke } from "./bridge";

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path });
}

/** The file's bytes. */
export async function readFile(path: string): Promise<Uint8Array> {
  const bytes = await invoke<number[] | ArrayBuffer>("plugin:fs|read_file", { path });
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
}
