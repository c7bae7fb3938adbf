// Completing a capture at the service survives a passing outage: four attempts, waiting
// 1, 2 and 4 s between them, unless the service refused the request itself.
export const COMPLETION_ATTEMPTS = 4;
export const COMPLETION_WAITS_MS = [1000, 2000, 4000];

export function isRetryableCompletionError(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  if (error === null || typeof error !== "object" || typeof status !== "number") return true;
  return status === 408 || status === 429 || status >= 500;
}

export async function withCompletionRetry<T>(
  run: () => Promise<T>,
  onRetry?: (attempt: number, attempts: number) => void,
): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await run();
    } catch (error) {
      if (attempt >= COMPLETION_ATTEMPTS || !isRetryableCompletionError(error)) throw error;
      onRetry?.(attempt, COMPLETION_ATTEMPTS);
      await new Promise((resolve) => setTimeout(resolve, COMPLETION_WAITS_MS[attempt - 1]));
    }
  }
}
