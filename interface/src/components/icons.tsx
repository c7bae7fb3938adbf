// The interface's icons, drawn for this product and compiled in as components. `data-icon`
// carries the image's name. Glyphs take the text colour; logos carry their own colours.
import type { ReactNode, SVGProps } from "react";

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "children"> {
  size?: number;
  /** The accessible name; without one the icon is hidden from assistive technology. */
  title?: string;
}

function make(name: string, children: ReactNode, defaultSize = 16, viewBox = "0 0 16 16") {
  function Icon({ size = defaultSize, title, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox={viewBox}
        fill="none"
        data-icon={name}
        role={title ? "img" : undefined}
        aria-label={title}
        aria-hidden={title ? undefined : true}
        focusable="false"
        {...rest}
      >
        {children}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

const line = { stroke: "currentColor", strokeWidth: 1.5, strokeLinecap: "round", strokeLinejoin: "round" } as const;

// Glyphs
export const MagnifyingGlassIcon = make(
  "magnifyingglass",
  <>
    <circle cx="7" cy="7" r="4.5" {...line} />
    <path d="M10.4 10.4 14 14" {...line} />
  </>,
);
export const XmarkIcon = make("xmark", <path d="M4 4l8 8M12 4l-8 8" {...line} />);
export const CheckmarkIcon = make("checkmark", <path d="M3 8.5l3.2 3L13 4.5" {...line} />);
export const ChevronDownIcon = make("chevron.down", <path d="M4 6l4 4 4-4" {...line} />);
export const ChevronRightIcon = make("chevron.right", <path d="M6 4l4 4-4 4" {...line} />);
export const ChevronLeftIcon = make("chevron.left", <path d="M10 4L6 8l4 4" {...line} />);
export const GearshapeIcon = make(
  "gearshape",
  <>
    <path
      d="M8 1.8l1.1 1.5 1.8-.4.4 1.8 1.5 1.1-.8 1.7.8 1.7-1.5 1.1-.4 1.8-1.8-.4L8 14.2l-1.1-1.5-1.8.4-.4-1.8-1.5-1.1.8-1.7-.8-1.7 1.5-1.1.4-1.8 1.8.4z"
      {...line}
      strokeWidth={1.3}
    />
    <circle cx="8" cy="8" r="2" {...line} strokeWidth={1.3} />
  </>,
);
export const BubbleIcon = make("bubble", <path d="M3 3.5h10a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H7l-3 2.5v-2.5H3a1 1 0 0 1-1-1v-6a1 1 0 0 1 1-1z" {...line} />);
export const ExclamationBubbleIcon = make(
  "exclamationmark.bubble",
  <>
    <path d="M3 2.5h10a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H7l-3 2.5v-2.5H3a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1z" {...line} />
    <path d="M8 5v3" {...line} />
    <circle cx="8" cy="9.8" r=".8" fill="currentColor" />
  </>,
);
export const WarningTriangleIcon = make(
  "exclamationmark.triangle.fill",
  <>
    <path d="M7.1 2.2a1 1 0 0 1 1.8 0l5.8 10.3a1 1 0 0 1-.9 1.5H2.2a1 1 0 0 1-.9-1.5z" fill="currentColor" />
    <path d="M8 6v3.5" stroke="#fff" strokeWidth="1.5" strokeLinecap="round" />
    <circle cx="8" cy="11.6" r=".85" fill="#fff" />
  </>,
);
export const OfflineIcon = make(
  "wifi.slash",
  <>
    <path d="M1.8 6.2a9 9 0 0 1 12.4 0M4 8.6a6 6 0 0 1 8 0M6.2 11a3 3 0 0 1 3.6 0" {...line} />
    <path d="M2.5 2.5l11 11" {...line} />
  </>,
);
export const MicrophoneIcon = make(
  "mic",
  <>
    <rect x="5.5" y="1.5" width="5" height="8" rx="2.5" {...line} />
    <path d="M3 7.5a5 5 0 0 0 10 0M8 12.5v2" {...line} />
  </>,
);
export const PenSquareIcon = make(
  "square.and.pencil",
  <>
    <path d="M13 9v3.5a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1H7" {...line} />
    <path d="M11.5 1.8l2.7 2.7L8.5 10.2 5.5 10.5l.3-3z" {...line} />
  </>,
);
export const GlobeIcon = make(
  "globe",
  <>
    <circle cx="8" cy="8" r="6.2" {...line} />
    <path d="M1.8 8h12.4M8 1.8c-3.2 3.4-3.2 9 0 12.4M8 1.8c3.2 3.4 3.2 9 0 12.4" {...line} />
  </>,
);
export const RecordIcon = make(
  "record.circle",
  <>
    <circle cx="8" cy="8" r="6" {...line} />
    <circle cx="8" cy="8" r="3" fill="currentColor" />
  </>,
);
export const StopIcon = make("stop.fill", <rect x="3" y="3" width="10" height="10" rx="2" fill="currentColor" />);
export const SparklesIcon = make(
  "sparkles",
  <path d="M8 1.5l1.4 3.6L13 6.5 9.4 7.9 8 11.5 6.6 7.9 3 6.5l3.6-1.4zM12.5 10.5l.6 1.4 1.4.6-1.4.6-.6 1.4-.6-1.4-1.4-.6 1.4-.6z" fill="currentColor" />,
);
export const CalendarIcon = make(
  "calendar",
  <>
    <rect x="2" y="3" width="12" height="11" rx="2" {...line} />
    <path d="M2 6.5h12M5.5 1.5v3M10.5 1.5v3" {...line} />
  </>,
);
export const ChecklistIcon = make(
  "checklist",
  <path d="M2 4l1.2 1.2L5.5 3M2 10l1.2 1.2L5.5 9M8 4.2h6M8 10.2h6" {...line} />,
);
export const CodeBracketsIcon = make("chevron.left.chevron.right", <path d="M5.5 4L1.8 8l3.7 4M10.5 4l3.7 4-3.7 4" {...line} />);
export const EnvelopeFillIcon = make(
  "envelope.fill",
  <>
    <rect x="1.5" y="3" width="13" height="10" rx="2" fill="currentColor" />
    <path d="M2.5 4.5L8 8.8l5.5-4.3" stroke="#fff" strokeOpacity=".55" strokeWidth="1.2" strokeLinejoin="round" />
  </>,
);
export const MegaphoneFillIcon = make(
  "megaphone.fill",
  <>
    <path d="M2 6.2a1 1 0 0 1 1-1h2.5L12 2v12L5.5 10.8H3a1 1 0 0 1-1-1z" fill="currentColor" />
    <path d="M5.5 11l.8 3h1.6l-.6-2.6" fill="currentColor" />
  </>,
);
export const NoteTextIcon = make(
  "note.text",
  <>
    <rect x="2.5" y="2" width="11" height="12" rx="2" {...line} />
    <path d="M5 5.5h6M5 8h6M5 10.5h3.5" {...line} />
  </>,
);
export const TextAppendIcon = make("text.append", <path d="M2 3.5h12M2 6.5h12M2 9.5h7M12 9v5M9.5 11.5h5" {...line} />);
export const DocumentFillIcon = make(
  "text.document.fill",
  <>
    <path d="M4 1.5h5l3.5 3.5v8.5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1z" fill="currentColor" />
    <path d="M5.5 8h5M5.5 10.5h5" stroke="#fff" strokeOpacity=".6" strokeWidth="1.2" strokeLinecap="round" />
  </>,
);
export const FileIcon = make("doc", <path d="M4 1.5h5l3.5 3.5v8.5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1zM9 1.5V5h3.5" {...line} />);
export const TextFileIcon = make(
  "doc.text",
  <path d="M4 1.5h5l3.5 3.5v8.5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1zM9 1.5V5h3.5M5.5 8.5h5M5.5 11h5" {...line} />,
);
export const CodeFileIcon = make(
  "doc.code",
  <path d="M4 1.5h5l3.5 3.5v8.5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1zM9 1.5V5h3.5M6.5 8L5 9.5 6.5 11M9.5 8L11 9.5 9.5 11" {...line} />,
);
export const SheetIcon = make(
  "tablecells",
  <>
    <rect x="2" y="2.5" width="12" height="11" rx="1.5" {...line} />
    <path d="M2 6.2h12M2 9.8h12M6.5 2.5v11" {...line} />
  </>,
);
export const SlidesIcon = make(
  "play.rectangle",
  <>
    <rect x="1.5" y="3" width="13" height="10" rx="1.5" {...line} />
    <path d="M6.5 5.8v4.4L10.2 8z" fill="currentColor" />
  </>,
);
export const ImageIcon = make(
  "photo",
  <>
    <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" {...line} />
    <circle cx="5.5" cy="6" r="1.2" fill="currentColor" />
    <path d="M2 12l3.8-3.8 2.7 2.7 2-2L14 12.5" {...line} />
  </>,
);
export const FingerprintIcon = make(
  "touchid",
  <path d="M4.2 3.5a5.5 5.5 0 0 1 9.3 4v1.5M2.5 6.5a5.6 5.6 0 0 0-.3 2M5 8a3 3 0 0 1 6 0v2.5M8 8v3.5a4 4 0 0 1-1 2.7M5 10.5c0 1.2-.3 2.2-.9 3M11 12.5a8 8 0 0 1-.5 1.5" {...line} />,
);

/** The product's mark: three sound waves rising inside a rounded square. */
export const MurmurscopeMark = make(
  "murmurscope.logo",
  <>
    <path d="M4 9.5v-3M6.7 12V4M9.3 10.5v-5M12 8.7V7.3" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
  </>,
);

// Meeting platforms and outside tools: simple marks of their own in each brand's colour.
export const GoogleMeetLogo = make(
  "gmeet",
  <>
    <rect x="1" y="4" width="9.5" height="8" rx="2" fill="#1e8e3e" />
    <path d="M10.5 7l4.5-2.6v7.2L10.5 9z" fill="#34a853" />
    <rect x="3" y="6" width="2.5" height="2.5" rx=".6" fill="#fff" fillOpacity=".85" />
  </>,
);
export const ZoomLogo = make(
  "zoom",
  <>
    <circle cx="8" cy="8" r="7.5" fill="#2d8cff" />
    <rect x="3.6" y="5.6" width="6" height="4.8" rx="1.2" fill="#fff" />
    <path d="M10.2 7.3l2.4-1.5v4.4l-2.4-1.5z" fill="#fff" />
  </>,
);
export const TeamsLogo = make(
  "teams",
  <>
    <circle cx="12" cy="5" r="2" fill="#7b83eb" />
    <rect x="9" y="7.5" width="6" height="5.5" rx="2" fill="#7b83eb" />
    <rect x="1" y="3" width="10" height="10" rx="2" fill="#5059c9" />
    <path d="M3.5 5.8h5M6 5.8v5" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" />
  </>,
);
export const SlackLogo = make(
  "slack",
  <>
    <path d="M6 2v7" stroke="#36c5f0" strokeWidth="2.4" strokeLinecap="round" />
    <path d="M14 6H7" stroke="#2eb67d" strokeWidth="2.4" strokeLinecap="round" />
    <path d="M10 14V7" stroke="#ecb22e" strokeWidth="2.4" strokeLinecap="round" />
    <path d="M2 10h7" stroke="#e01e5a" strokeWidth="2.4" strokeLinecap="round" />
  </>,
);
export const DiscordLogo = make(
  "discord",
  <>
    <path d="M3 4.2C4.4 3.2 6 2.8 8 2.8s3.6.4 5 1.4c1 1.8 1.7 4 1.6 7-1.2 1-2.6 1.7-4 2l-.8-1.3c-1.2.3-2.4.3-3.6 0L5.4 13.2c-1.4-.3-2.8-1-4-2C1.3 8.2 2 6 3 4.2z" fill="#5865f2" />
    <circle cx="6" cy="8.4" r="1.2" fill="#fff" />
    <circle cx="10" cy="8.4" r="1.2" fill="#fff" />
  </>,
);
export const GoogleCalendarLogo = make(
  "gcal",
  <>
    <rect x="1.5" y="1.5" width="13" height="13" rx="2.5" fill="#fff" stroke="#dadce0" />
    <path d="M1.5 4a2.5 2.5 0 0 1 2.5-2.5h8A2.5 2.5 0 0 1 14.5 4v1.5h-13z" fill="#4285f4" />
    <path d="M5.2 8.2h2.2l-1.3 1.7c.9 0 1.4.5 1.4 1.2 0 .8-.6 1.3-1.4 1.3-.5 0-.9-.2-1.2-.5M9.5 8.8l1.2-.8v4.4" stroke="#1a73e8" strokeWidth="1" strokeLinecap="round" strokeLinejoin="round" />
  </>,
);
export const OutlookLogo = make(
  "outlook",
  <>
    <rect x="5" y="3" width="10" height="10" rx="1.5" fill="#28a8ea" />
    <path d="M5 6.5l5 3 5-3" stroke="#fff" strokeOpacity=".7" strokeWidth="1" />
    <rect x="1" y="4" width="8" height="8" rx="1.5" fill="#0a64c8" />
    <ellipse cx="5" cy="8" rx="1.9" ry="2.3" stroke="#fff" strokeWidth="1.3" />
  </>,
);
/** The multi-colour "G" of Google's sign-in buttons. */
export const GoogleLogo = make(
  "google",
  <>
    <path d="M15.04 8.17c0-.52-.05-1.02-.13-1.5H8v2.84h3.95a3.38 3.38 0 0 1-1.47 2.21v1.84h2.38c1.39-1.28 2.18-3.17 2.18-5.39Z" fill="#4285f4" />
    <path d="M8 15.33c1.98 0 3.65-.66 4.86-1.77l-2.38-1.84c-.66.44-1.5.7-2.48.7-1.91 0-3.53-1.29-4.1-3.02H1.44v1.9A7.33 7.33 0 0 0 8 15.33Z" fill="#34a853" />
    <path d="M3.9 9.4a4.4 4.4 0 0 1 0-2.8V4.7H1.44a7.33 7.33 0 0 0 0 6.6L3.9 9.4Z" fill="#fbbc05" />
    <path d="M8 3.58c1.08 0 2.04.37 2.8 1.1l2.1-2.1A7.05 7.05 0 0 0 8 .67 7.33 7.33 0 0 0 1.44 4.7L3.9 6.6C4.47 4.87 6.09 3.58 8 3.58Z" fill="#ea4335" />
  </>,
);
export const GmailLogo = make(
  "gmail",
  <>
    <rect x="1.5" y="3.5" width="13" height="9" rx="1.5" fill="#fff" stroke="#dadce0" />
    <path d="M2 4.5l6 4.5 6-4.5" stroke="#ea4335" strokeWidth="1.6" strokeLinejoin="round" />
    <path d="M2 4.5V12.5M14 4.5v8" stroke="#4285f4" strokeWidth="1.6" />
  </>,
);
export const LinearLogo = make(
  "linear",
  <>
    <circle cx="8" cy="8" r="6.8" fill="#5e6ad2" />
    <path d="M4 9.5l2.5 2.5M4.3 6.6l5.1 5.1M6 4.5l5.5 5.5M8.8 3.8l3.4 3.4" stroke="#fff" strokeWidth="1" strokeLinecap="round" />
  </>,
);
export const GoogleDocsLogo = make(
  "gdocs",
  <>
    <path d="M4 1.5h5.5l3.5 3.5v8.5a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1z" fill="#4285f4" />
    <path d="M9.5 1.5V5H13" fill="#a1c2fa" />
    <path d="M5.3 8h5.4M5.3 10h5.4M5.3 12h3.4" stroke="#fff" strokeWidth="1" strokeLinecap="round" />
  </>,
);
export const GrammarlyLogo = make(
  "grammarly",
  <>
    <circle cx="8" cy="8" r="6.8" fill="#15c39a" />
    <path d="M10.8 6.2A3.2 3.2 0 1 0 11 9H8.5" stroke="#fff" strokeWidth="1.5" strokeLinecap="round" />
  </>,
);
export const NotionLogo = make(
  "notion",
  <>
    <rect x="2" y="1.8" width="12" height="12.4" rx="2" fill="#fff" stroke="#1f1f1f" strokeWidth="1.2" />
    <path d="M5.5 11V5l5 6V5" stroke="#1f1f1f" strokeWidth="1.4" strokeLinejoin="round" />
  </>,
);
export const CursorLogo = make(
  "cursor",
  <>
    <path d="M8 1.2l6 3.4v6.8L8 14.8l-6-3.4V4.6z" fill="#1f1f1f" />
    <path d="M5 5.5l6.5 2.2-2.8 1.1-1.1 2.8z" fill="#fff" />
  </>,
);
export const WindsurfLogo = make(
  "windsurf",
  <>
    <rect x="1" y="1" width="14" height="14" rx="3" fill="#0b8f83" />
    <path d="M3.5 10c1.5-1.2 3-1.2 4.5 0s3 1.2 4.5 0M3.5 7c1.5-1.2 3-1.2 4.5 0s3 1.2 4.5 0" stroke="#fff" strokeWidth="1.3" strokeLinecap="round" />
  </>,
);
export const LovableLogo = make(
  "lovable",
  <>
    <defs>
      <linearGradient id="lovable-mark" x1="0" y1="0" x2="1" y2="1">
        <stop offset="0" stopColor="#ff7a45" />
        <stop offset="1" stopColor="#e3418f" />
      </linearGradient>
    </defs>
    <path d="M8 14s-6-3.6-6-8a3.3 3.3 0 0 1 6-1.9A3.3 3.3 0 0 1 14 6c0 4.4-6 8-6 8z" fill="url(#lovable-mark)" />
  </>,
);
