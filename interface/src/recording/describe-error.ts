// Error texts of the recording road: the details written into log lines and the first
// characters of an error that go into analytics.
export function describeRecordingError(error: unknown): string {
  if (error instanceof Error) {
    const fields = error as Error & { status?: unknown; requestId?: unknown; responseText?: unknown };
    let text = `${error.name}: ${error.message}`;
    if (typeof fields.status === "number") text += ` status=${fields.status}`;
    if (fields.requestId) text += ` requestId=${String(fields.requestId)}`;
    if (typeof fields.responseText === "string" && fields.responseText !== "") {
      text += ` response=${fields.responseText.slice(0, 300)}`;
    }
    return text;
  }
  if (error !== null && typeof error === "object") {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The first 200 characters of an error's text, as analytics events carry it. */
export function shortErrorMessage(error: unknown): string {
  return errorText(error).slice(0, 200);
}
