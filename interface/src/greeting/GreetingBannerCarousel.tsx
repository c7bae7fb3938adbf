// The greeting carousel of the search window: chooses the banners, remembers dismissals,
// advances by itself and starts over when the window gets the focus.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useCurrentUser } from "../api/user";
import { useIsFreshInstall } from "../lib/fresh-install";
import { listenWindowMessage, onFocusChanged } from "../shell";
import {
  AUTO_ADVANCE_MS,
  CALENDAR_BANNER_ID,
  clearCalendarDismissals,
  dismissBanner,
  isCalendarDismissed,
  migrateDismissals,
  readDismissed,
  resetForUserType,
  selectBanners,
  shouldDrawCarousel,
  type UserType,
} from "./banners";
import { GreetingCalendarBanner } from "../calendar/GreetingCalendarBanner";
import { GreetingBanner } from "./GreetingBanner";
import { XmarkIcon } from "../components/icons";

export function GreetingBannerCarousel({ userType = "new" }: { userType?: UserType }) {
  const { currentUser } = useCurrentUser();
  const freshInstall = useIsFreshInstall();
  const [override, setOverride] = useState<UserType | null>(null);
  const [index, setIndex] = useState(0);
  const [focused, setFocused] = useState(true);
  // Bumped whenever stored state may have changed (dismissal, focus, visibility).
  const [revision, setRevision] = useState(0);
  const refresh = useCallback(() => setRevision((value) => value + 1), []);
  const withoutCalendar = !currentUser || currentUser.has_synced_calendar !== true;

  useEffect(() => migrateDismissals(), []);
  useEffect(() => {
    if (currentUser?.has_synced_calendar === true) {
      clearCalendarDismissals();
      refresh();
    }
  }, [currentUser?.has_synced_calendar, refresh]);

  useEffect(() => {
    const stops: Array<() => void> = [];
    let live = true;
    const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
    listenWindowMessage<{ type: string; payload?: { type?: string; userType?: UserType } }>("message", (message) => {
      const inner = message.payload as { type?: string; userType?: UserType };
      if (inner?.type !== "showGreetingBanners" || (inner.userType !== "new" && inner.userType !== "existing")) return;
      resetForUserType(inner.userType);
      setOverride(inner.userType);
      setIndex(0);
      refresh();
    })
      .then(keep)
      .catch((error: unknown) => console.error(error));
    onFocusChanged((isFocused) => {
      setFocused(isFocused);
      if (isFocused) setIndex(0);
      refresh();
    })
      .then(keep)
      .catch((error: unknown) => console.error(error));
    const onVisible = () => document.visibilityState === "visible" && refresh();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [refresh]);

  const visible = useMemo(
    () =>
      selectBanners({
        userType: override ?? userType,
        withoutCalendar,
        calendarDismissed: isCalendarDismissed(),
        dismissed: readDismissed(),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new revision re-reads the dismissals kept in local storage
    [override, userType, withoutCalendar, revision],
  );
  const current = Math.min(index, Math.max(visible.length - 1, 0));

  // No looping: the carousel stops at its last banner.
  useEffect(() => {
    if (!focused || current >= visible.length - 1) return;
    const timer = setTimeout(() => setIndex(current + 1), AUTO_ADVANCE_MS);
    return () => clearTimeout(timer);
  }, [focused, current, visible.length]);

  if (!shouldDrawCarousel(visible, freshInstall, override !== null, withoutCalendar)) return null;
  const banner = visible[current];
  return (
    <section className="greeting-carousel" aria-roledescription="carousel" data-banner-count={visible.length}>
      <div className="greeting-slide">
        {banner.id === CALENDAR_BANNER_ID ? <GreetingCalendarBanner /> : <GreetingBanner mode={banner.id} />}
        <button
          type="button"
          className="greeting-dismiss"
          aria-label="Dismiss banner"
          // The query field keeps the focus.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            dismissBanner(banner.id);
            refresh();
          }}
        >
          <XmarkIcon size={12} />
        </button>
      </div>
      <div className="greeting-dots" style={{ visibility: visible.length > 1 ? "visible" : "hidden" }}>
        {visible.map((item, position) => (
          <button
            key={item.id}
            type="button"
            aria-label={`Go to slide ${position + 1}`}
            aria-current={position === current}
            className={position === current ? "greeting-dot current" : "greeting-dot"}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => setIndex(position)}
          />
        ))}
      </div>
    </section>
  );
}
