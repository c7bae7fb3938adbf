import { useEffect } from "react";
import { reportError } from "../lib/reporting";
import { isContentProtectionEnabled, setContentProtectedAllWindows } from "./preferences";

/** Protects every existing window once when the page starts with the preference on. */
export function useContentProtection(): void {
  useEffect(() => {
    if (isContentProtectionEnabled()) setContentProtectedAllWindows(true).catch(reportError);
  }, []);
}
