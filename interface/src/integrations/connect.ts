// Connecting an outside account: the "integrations" window signs in at the service's connect
// page while a completion test is polled with growing pauses.
import { useCallback, useRef } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { userKeys } from "../api/query-keys";
import { announceCurrentUserChanged } from "../api/user";
import { getWindow } from "../shell";
import { logger } from "../lib/logger";
import { createWindow } from "../lib/window";
import { reportError } from "../lib/reporting";
import { showToast } from "../lib/toast";

export const BASE_INTERVAL = 1000;
export const MAX_ATTEMPTS = 24;
export const INTEGRATIONS_LABEL = "integrations";
// The window shows the service's pages, which can listen to nothing: its closing is seen by
// asking the shell for it.
export const WINDOW_WATCH_INTERVAL = 1000;

export interface ConnectOptions {
  kind: string;
  label: string;
  finderFn: () => Promise<boolean>;
  onSuccess?: () => void;
  onError?: (error: unknown) => void;
}

/** The page address; the session token is never part of it (the page asks for it itself). */
export function integrationsPageUrl(kind: string): string {
  return `index.html?page=integrations&type=${encodeURIComponent(kind)}`;
}

// One connection at a time per instance: a new `connect` supersedes the run before it.
export class IntegrationConnection {
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private watch: ReturnType<typeof setInterval> | undefined;
  private run = 0;

  constructor(private readonly queryClient: QueryClient | undefined) {}

  async connect({ kind, label, finderFn, onSuccess, onError }: ConnectOptions): Promise<void> {
    const run = ++this.run;
    this.stopped = false;
    this.cancelPending();
    this.release();
    const fail = (error: Error) => {
      if (this.stopped || run !== this.run) return;
      this.stop();
      showToast("error", `${label} connection failed. Please try again.`);
      onError?.(error);
    };
    try {
      await createWindow({
        label: INTEGRATIONS_LABEL,
        url: integrationsPageUrl(kind),
        title: `Connect ${label}`,
        position: "center",
        onError: (error) => logger.error(`Failed to create the integrations window: ${String(error)}`),
      });
      if (run !== this.run) return;
      this.watch = setInterval(() => {
        getWindow(INTEGRATIONS_LABEL)
          .isVisible()
          .catch(() => fail(new Error("Connection aborted")));
      }, WINDOW_WATCH_INTERVAL);
    } catch (error) {
      logger.error(`Failed to create the integrations window: ${String(error)}`);
      onError?.(error);
      return;
    }
    const check = async (attempt: number) => {
      if (this.stopped || run !== this.run) return;
      if (attempt >= MAX_ATTEMPTS) return fail(new Error("Connection timed out"));
      let found = false;
      try {
        found = await finderFn();
      } catch (error) {
        // A test that throws is a failed check, so the polling goes on to its time-out.
        console.error("Integration completion test failed", error);
      }
      if (this.stopped || run !== this.run) return;
      if (found) {
        this.stopped = true;
        this.cancelPending();
        this.release();
        await getWindow(INTEGRATIONS_LABEL).destroy().catch((error: unknown) => reportError(error));
        onSuccess?.();
        announceCurrentUserChanged();
        await this.queryClient?.invalidateQueries({ queryKey: userKeys.current });
        return;
      }
      const next = attempt + 1;
      this.timer = setTimeout(() => void check(next), BASE_INTERVAL * next);
    };
    await check(0);
  }

  private cancelPending(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private release(): void {
    if (this.watch !== undefined) clearInterval(this.watch);
    this.watch = undefined;
  }

  private stop(): void {
    this.stopped = true;
    this.cancelPending();
    this.release();
    getWindow(INTEGRATIONS_LABEL)
      .destroy()
      .catch((error: unknown) => reportError(error));
  }
}

export function useConnectIntegration() {
  const queryClient = useQueryClient();
  const connection = useRef<IntegrationConnection>();
  connection.current ??= new IntegrationConnection(queryClient);
  return useCallback((options: ConnectOptions) => connection.current!.connect(options), []);
}
