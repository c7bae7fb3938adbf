import { MarqueeText } from "../components/MarqueeText";
import { formatCompactRelativeTime } from "../lib/time-format";
import { MAX_NOTIFICATION_DURATION, timeLeftPhrase, timeRange, type MeetingInfo } from "./cards";
import { PlatformIcon } from "./PlatformIcon";
import { meetingIdToLabel } from "./platforms";
import { MurmurscopeMark, XmarkIcon } from "../components/icons";

export interface MeetingCardProps {
  card: MeetingInfo;
  pageNow: number;
  autoCaptureShown: boolean;
  /** The card's start was asked for and has not come back yet. */
  starting?: boolean;
  /** Why the card's last start failed. */
  notice?: string | null;
  onAction: () => void;
  onClose: () => void;
}

export function MeetingCard({ card, pageNow, autoCaptureShown, starting = false, notice = null, onAction, onClose }: MeetingCardProps) {
  const scheduled = card.startTime !== undefined;
  return (
    <article className="meeting-card" data-card-id={card.id}>
      <button type="button" className="meeting-card-close" aria-label="Close" onClick={onClose}>
        <XmarkIcon size={12} />
      </button>
      <div className="meeting-card-row">
        <div className="meeting-card-logo" aria-hidden="true">
          <MurmurscopeMark size={16} />
        </div>
        <div className="meeting-card-text">
          <MarqueeText className="meeting-card-title" text={card.title || "Meeting detected"} />
          <div className="meeting-card-subtitle">
            <PlatformIcon type={card.type} />
            {scheduled ? (
              <span>
                <span className="meeting-card-time-left">{timeLeftPhrase(card.startTime!, pageNow)}</span>{" "}
                {timeRange(card.startTime!, card.endTime)}
              </span>
            ) : (
              <span>{meetingIdToLabel(card.type) ?? card.appName}</span>
            )}
          </div>
        </div>
        <button
          type="button"
          className={scheduled ? "meeting-card-join" : "meeting-card-start"}
          onClick={onAction}
          disabled={starting}
          aria-busy={starting}
        >
          {!scheduled && autoCaptureShown && !notice && (
            <span className="meeting-card-fill" style={{ animationDuration: `${MAX_NOTIFICATION_DURATION}ms` }} />
          )}
          <span className="meeting-card-label">{scheduled ? "Join" : "Start capture"}</span>
        </button>
      </div>
      {notice && (
        <p className="meeting-card-notice" role="alert">
          {notice}
        </p>
      )}
      {card.recap && card.recap.length > 0 && (
        <section className="meeting-card-recap">
          <h2>Last time</h2>
          <ul>
            {card.recap.map((line, index) => (
              <li key={index} style={{ animationDelay: `${1 + index * 0.05}s` }}>
                {line}
              </li>
            ))}
          </ul>
          {card.recapSourceName && (
            <footer>
              <span>{card.recapSourceName}</span>
              {card.recapSourceDate && <span>{formatCompactRelativeTime(card.recapSourceDate)}</span>}
            </footer>
          )}
        </section>
      )}
    </article>
  );
}
