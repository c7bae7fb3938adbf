// Typed access to the local storage that all windows share (one origin). Values are JSON
// text, except where a key says otherwise.
import { logger } from "./logger";

export interface StorageValues {
  "auto-start-set": boolean;
  "auto-capture-set": boolean;
  "tray-coachmark-shown": boolean;
  "content-protection-enabled": boolean;
  "recording-widget-collapsed": boolean;
  "greeting-banners-dismissed": string[];
  "greeting-banners-connect-calendar-migrated": boolean;
  "greeting-banners-connect-calendar-dismissed": { v: unknown; exp: number };
  "hasAudioPermissions.v2": boolean;
}

export type StorageKey = keyof StorageValues;

/** Raw text "true" once the sign-up events of that user were logged on this machine. */
export function loginCompletedKey(userId: string): string {
  return `auth_login_completed_logged_${userId}`;
}

export const Storage = {
  get<K extends StorageKey>(key: K): StorageValues[K] | undefined {
    try {
      const text = window.localStorage.getItem(key);
      if (text === null || text === "") return undefined;
      return JSON.parse(text) as StorageValues[K];
    } catch (error) {
      logger.error(`Error reading from localStorage: ${String(error)}`);
      return undefined;
    }
  },
  set<K extends StorageKey>(key: K, value: StorageValues[K]): void {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (error) {
      logger.error(`Error saving to localStorage: ${String(error)}`);
    }
  },
  remove(key: StorageKey): void {
    window.localStorage.removeItem(key);
  },
};
