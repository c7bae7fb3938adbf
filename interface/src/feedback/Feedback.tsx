// The feedback window's page: the text, sent with the application log uploaded beside it.
import { useMutation } from "@tanstack/react-query";
import { useRef, useState, type FormEvent } from "react";
import { generateLogsUploadURL, sendFeedback } from "../api/catalogue";
import { uploadToS3 } from "../api/request";
import { emitReopenSearch, getCurrentWindow, osInfo, readTextFile, resolveDirectory } from "../shell";
import { getAppVersion } from "../lib/app-version";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import { buildFeedbackBody, buildFeedbackMetadata } from "./feedback-body";
import { Button } from "../components/ui";

const CLOSE_DELAY_MS = 1500;

export function useUploadLogs() {
  return useMutation({
    mutationFn: async () => {
      const { logs_upload_url: url } = await generateLogsUploadURL();
      if (typeof url !== "string" || url === "") throw new Error("The service gave no upload address for the logs");
      const path = await resolveDirectory("AppLog", "logs.log");
      const text = await readTextFile(path);
      await uploadToS3("application/text", text, url);
      return url;
    },
  });
}

export function useSendLumivexFeedback() {
  return useMutation({ mutationFn: ({ body, logs_upload_url }: { body: string; logs_upload_url: string }) => sendFeedback(body, logs_upload_url) });
}

function osFacts(): { platform?: string; sysVersion?: string } {
  try {
    const info = osInfo();
    return { platform: info.os_type, sysVersion: info.version };
  } catch {
    return {};
  }
}

export function Feedback() {
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const inFlight = useRef(false);
  const uploadLogs = useUploadLogs();
  const send = useSendLumivexFeedback();

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = event.currentTarget;
    if (inFlight.current) return;
    if (!form.checkValidity()) {
      form.reportValidity();
      area.current?.focus();
      return;
    }
    const text = (area.current?.value ?? "").trim();
    if (text === "") return;
    inFlight.current = true;
    setSending(true);
    setError(null);
    try {
      const url = await uploadLogs.mutateAsync();
      const appVersion = await getAppVersion().catch(() => undefined);
      const metadata = buildFeedbackMetadata({ ...osFacts(), appVersion, path: window.location.pathname });
      await send.mutateAsync({ body: buildFeedbackBody(text, metadata), logs_upload_url: url });
      logEvent("feedback_submitted");
      setSent(true);
      setTimeout(() => {
        emitReopenSearch("search")
          .catch((e: unknown) => console.error(e))
          .finally(() => getCurrentWindow().destroy().catch((e: unknown) => console.error(e)));
      }, CLOSE_DELAY_MS);
    } catch (failure) {
      reportError(failure);
      setError("Failed to send feedback, please try again later.");
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  };

  return (
    <main data-page="feedback" className="feedback-page">
      <div className="drag-strip" data-drag-region style={{ height: 52 }} />
      <h1>Send feedback</h1>
      {sent ? (
        <p className="feedback-sent">Feedback sent, thanks!</p>
      ) : (
        <form onSubmit={(event) => void submit(event)} noValidate={false}>
          <textarea
            ref={area}
            name="feedback"
            rows={6}
            placeholder="What's working well in Murmurscope? What could be better?"
            required
            autoFocus
            disabled={sending}
            onInput={(event) => {
              const element = event.currentTarget;
              element.rows = Math.min(10, Math.max(6, element.value.split("\n").length));
            }}
          />
          {error && (
            <p className="feedback-error" role="alert">
              {error}
            </p>
          )}
          <Button type="submit" disabled={sending}>
            {sending ? "Sending…" : "Send feedback"}
          </Button>
        </form>
      )}
    </main>
  );
}
