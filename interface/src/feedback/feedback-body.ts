// The feedback text as the service receives it: the user's words, a separator, then facts.
export const FEEDBACK_SEPARATOR = "------------";

export interface FeedbackFacts {
  platform?: string;
  sysVersion?: string;
  appVersion?: string;
  path: string;
}

export function buildFeedbackMetadata({ platform, sysVersion, appVersion, path }: FeedbackFacts): string[] {
  const lines: string[] = [];
  const add = (name: string, value: string | undefined) => {
    const trimmed = (value ?? "").trim();
    if (trimmed !== "") lines.push(`${name}=${trimmed}`);
  };
  add("platform", platform);
  add("sys_version", sysVersion);
  add("app_version", appVersion);
  lines.push(`path=${path}`);
  return lines;
}

export function buildFeedbackBody(text: string, metadata: string[]): string {
  return `${text.trim()}\n${FEEDBACK_SEPARATOR}\n${metadata.join("\n")}`;
}
