import type { ComponentType } from "react";
import { DiscordLogo, GoogleMeetLogo, SlackLogo, TeamsLogo, ZoomLogo, type IconProps } from "../components/icons";
import { iconNameForMeetingPlatform } from "./platforms";

const LOGOS: Record<string, ComponentType<IconProps>> = {
  gmeet: GoogleMeetLogo,
  zoom: ZoomLogo,
  teams: TeamsLogo,
  slack: SlackLogo,
  discord: DiscordLogo,
};

/** The platform's 12-pixel mark; nothing for a platform without one. */
export function PlatformIcon({ type }: { type: string | null | undefined }) {
  const name = iconNameForMeetingPlatform(type);
  const Logo = name ? LOGOS[name] : undefined;
  if (!name || !Logo) return null;
  return <Logo size={12} title={name} />;
}
