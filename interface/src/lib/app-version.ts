// The application version, as the shell reports it.
import { getVersion } from "../shell";

export function getAppVersion(): Promise<string> {
  return getVersion();
}
