import { iconNameForMeetingPlatform } from "./platforms";

const COLOURS: Record<string, string> = {
  gmeet: "#00832d",
  zoom: "#2d8cff",
  teams: "#5059c9",
  slack: "#4a154b",
  discord: "#5865f2",
};

/** The platform's 12-pixel mark; nothing for a platform without one. */
export function PlatformIcon({ type }: { type: string | null | undefined }) {
  const name = iconNameForMeetingPlatform(type);
  if (!name) return null;
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" role="img" aria-label={name} data-icon={name}>
      <rect width="12" height="12" rx="3" fill={COLOURS[name]} />
    </svg>
  );
}
