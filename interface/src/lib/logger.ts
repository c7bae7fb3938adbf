// The interface's logger: every line goes to the native log and, while signed in, also to
// the service as a user event. It never fails its caller and never logs its own failures.
import { nativeLog, osType, type NativeLogLevel } from "../shell";
import { authStore, AuthStatus } from "../api/auth-store";
import { createRemoteEvent } from "../api/catalogue";

function write(level: NativeLogLevel, message: string): void {
  nativeLog(level, message).catch(() => {});
  if (authStore().getSnapshot().status !== AuthStatus.Authenticated) return;
  let prefix: string[];
  try {
    prefix = ["desktop", osType()];
  } catch {
    prefix = ["desktop"];
  }
  createRemoteEvent({ title: `${level}: ${message}`, timestamp: new Date().toISOString(), prefix }).catch(() => {});
}

export const logger = {
  info: (message: string) => write("info", message),
  warn: (message: string) => write("warn", message),
  error: (message: string) => write("error", message),
};
