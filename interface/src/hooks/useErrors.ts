import { useCallback } from "react";
import { getRequestIdSuffix, isHealthCheckError } from "../api/errors";
import { loadRoute } from "../api/request";
import { emitApiUnresponsive, isMainWindow } from "../shell";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { showToast } from "../lib/toast";

/**
 * Reports a failure: error report, log line and (unless asked not to) an error toast. An
 * unavailable service instead moves the main window to its screen.
 */
export function addError(message: string, error: unknown, timeout = 5000, showToastToo = true): void {
  if (isHealthCheckError(error)) {
    if (isMainWindow()) {
      loadRoute("/api-unresponsive");
    } else {
      emitApiUnresponsive("main").catch(() => {});
    }
    return;
  }
  const eventId = reportError(error);
  const details = getRequestIdSuffix(error) || `(Event ID: ${eventId})`;
  const text = `${message} ${details}`;
  logger.error(text);
  console.error(text, error);
  if (showToastToo) showToast("error", text, timeout);
}

export function useErrors() {
  return { addError: useCallback(addError, []) };
}
