import { getVersion } from "../shell";

let version: Promise<string> | undefined;

/** The application version that the shell reports, asked once per page. */
export function clientVersion(): Promise<string> {
  version ??= getVersion().catch((error: unknown) => {
    version = undefined;
    throw error;
  });
  return version;
}
