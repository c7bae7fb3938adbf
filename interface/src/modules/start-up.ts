// Start-up work that several page modules share.
import { getCurrentWindow, onFocusChanged } from "../shell";
import { logger } from "../lib/logger";

export function hideOnFocusLost(): void {
  onFocusChanged((focused) => {
    if (!focused) getCurrentWindow().hide().catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
  }).catch((error: unknown) => console.error(error));
}
