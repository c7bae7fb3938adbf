// The shell's application facts and services: version, operating system, paths, opener,
// launch at login and the native log.
import { invoke, osInfo } from "./bridge";

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** The operating-system name as the shell reports it ("linux", "windows", "macos"). */
export function osType(): string {
  return osInfo().os_type;
}

export function osVersion(): string {
  return osInfo().version;
}

export type BaseDirectory = "AppLocalData" | "AppLog" | "AppData" | "AppConfig" | "Temp";

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", path === undefined ? { directory } : { directory, path });
}

export function appLocalDataDir(): Promise<string> {
  return resolveDirectory("AppLocalData");
}

export function appLogDir(): Promise<string> {
  return resolveDirectory("AppLog");
}

/** Opens an http(s), mailto or tel address with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

/** Opens a file or folder with the system's handler (a folder in the file manager). */
export function openPath(path: string): Promise<void> {
  return invoke("plugin:opener|open_path", { path });
}

export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  enable: () => invoke<void>("plugin:autostart|enable"),
  disable: () => invoke<void>("plugin:autostart|disable"),
};

export type NativeLogLevel = "info" | "warn" | "error";

/** One line into the native log pipeline. */
export function nativeLog(level: NativeLogLevel, message: string): Promise<void> {
  return invoke("plugin:log|log", { level, message });
}

export type DialogKind = "info" | "warning" | "error";

/** A message box with one button; resolves when the user has closed it. */
export function showMessageDialog(message: string, { title, kind = "info" }: { title: string; kind?: DialogKind }): Promise<void> {
  return invoke("plugin:dialog|message", { message, title, kind });
}
