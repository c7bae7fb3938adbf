// The card stack of the meeting-detected window: at most five cards, ordered by start time;
// ad-hoc cards act by themselves after 15 s, scheduled ones leave at their end.
import { useCallback, useEffect, useRef, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { logEvent } from "../lib/analytics";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { Storage } from "../lib/storage";
import { monitorBounds } from "../lib/window";
import {
  getCurrentWindow,
  invokeIsUpdateMandatory,
  invokeShowUpdateNotification,
  listenWindowMessage,
  openUrl,
  sendWindowMessage,
} from "../shell";
import {
  cardFromData,
  cardsWindowHeight,
  isTimed,
  MAX_NOTIFICATION_DURATION,
  orderCards,
  refusalOf,
  TIMED_TICK_MS,
  WIDGET_WIDTH,
  type MeetingDetectedData,
  type MeetingInfo,
} from "./cards";
import { MeetingCard } from "./MeetingCard";
import { normalizeURL } from "./platforms";
import { START_RESULT_MESSAGE, START_RESULT_TIMEOUT_MS, type StartResultPayload } from "../lib/capture-start";

type StartSource = "notification_button" | "notification_auto";

const yesNo = (value: unknown) => (value ? "true" : "false");

async function placeWindow(height: number): Promise<void> {
  const window = getCurrentWindow();
  try {
    await window.setSize({ width: WIDGET_WIDTH, height });
    const [left, top, width] = await monitorBounds();
    await window.setPosition({ x: left + width - WIDGET_WIDTH, y: top });
  } catch (error) {
    logger.error(`Failed to set window size: ${String(error)}`);
    reportError(error);
  }
}

export function MeetingDetected() {
  const [cards, setCards] = useState<MeetingInfo[]>([]);
  const [pageNow, setPageNow] = useState(() => Date.now());
  // A card whose start was asked for stays until the main window says how it went.
  const [starting, setStarting] = useState<ReadonlySet<string>>(new Set());
  const [notices, setNotices] = useState<ReadonlyMap<string, string>>(new Map());
  const pendingStarts = useRef(new Map<string, { cardId: string; timer: ReturnType<typeof setTimeout> }>());
  const shown = useRef(new Set<string>());
  const autoShown = useRef(new Map<string, boolean>());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const cardsRef = useRef<MeetingInfo[]>([]);
  cardsRef.current = cards;
  // A recap makes a card far taller than the others: the window follows the drawn stack, so no
  // card (whose timer still acts) falls below its edge.
  const stack = useRef<HTMLElement>(null);
  const [stackHeight, setStackHeight] = useState(0);
  const stackHeightRef = useRef(0);
  stackHeightRef.current = stackHeight;
  const placedHeight = useRef<number | null>(null);
  useEffect(() => {
    const element = stack.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setStackHeight(element.getBoundingClientRect().height));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const clearAll = useCallback(() => {
    for (const timer of timers.current.values()) clearTimeout(timer);
    timers.current.clear();
  }, []);

  const remove = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    shown.current.delete(id);
    autoShown.current.delete(id);
    setCards((list) => list.filter((card) => card.id !== id));
  }, []);

  const settleStart = useCallback((startId: string) => {
    const pending = pendingStarts.current.get(startId);
    if (!pending) return undefined;
    clearTimeout(pending.timer);
    pendingStarts.current.delete(startId);
    setStarting((ids) => new Set([...ids].filter((id) => id !== pending.cardId)));
    return pending.cardId;
  }, []);

  useEffect(() => {
    const stop = listenWindowMessage(START_RESULT_MESSAGE, (message) => {
      const result = message.payload as Partial<StartResultPayload>;
      const cardId = typeof result.startId === "string" ? settleStart(result.startId) : undefined;
      if (cardId === undefined) return;
      if (result.started) {
        remove(cardId);
        return;
      }
      logger.warn(`[MeetingDetected] Capture did not start: id=${cardId}, notice=${result.notice ?? "none"}`);
      if (typeof result.notice !== "string" || result.notice === "") return;
      setNotices((map) => new Map(map).set(cardId, result.notice as string));
      // The main window hides this one once the capture exists; the card says why it is back.
      getCurrentWindow().show().catch(reportError);
    });
    stop.catch(reportError);
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, [remove, settleStart]);

  const joinOrStart = useCallback(
    async (card: MeetingInfo, source: StartSource) => {
      try {
        if (card.startTime !== undefined && card.meetingURL) await openUrl(card.meetingURL);
        if ((await invokeIsUpdateMandatory()) === true) {
          logger.info(`[MeetingDetected] Capture blocked by mandatory update: id=${card.id}, source=${source}`);
          await invokeShowUpdateNotification();
          remove(card.id);
          return;
        }
        const initiator = (card.meetingURL ? normalizeURL(card.meetingURL) : card.windowName) || null;
        logger.info(
          `[MeetingDetected] Sending startRecording to main: id=${card.id}, source=${source}, platform=${card.type ?? "none"}, hasMeetingURL=${yesNo(card.meetingURL)}, initiator=${initiator ?? "none"}`,
        );
        const startId = uuidv4();
        const timer = setTimeout(() => {
          // No answer: the card goes as it always did once its start was sent.
          if (settleStart(startId) !== undefined) remove(card.id);
        }, START_RESULT_TIMEOUT_MS);
        pendingStarts.current.set(startId, { cardId: card.id, timer });
        setStarting((ids) => new Set(ids).add(card.id));
        setNotices((map) => {
          const next = new Map(map);
          next.delete(card.id);
          return next;
        });
        try {
          await sendWindowMessage("main", {
            type: "startRecording",
            payload: {
              type: card.type,
              initiator,
              meetingURL: card.meetingURL,
              windowName: card.windowName,
              stopIfRecording: true,
              source,
              startId,
            },
          });
        } catch (error) {
          settleStart(startId);
          throw error;
        }
        logger.info(`[MeetingDetected] startRecording sent to main: id=${card.id}, source=${source}`);
      } catch (error) {
        logger.error(`[MeetingDetected] Failed to send/start recording: id=${card.id}, source=${source}, error=${String(error)}`);
        reportError(error);
      }
    },
    [remove, settleStart],
  );

  const dismiss = useCallback(
    (card: MeetingInfo) => {
      sendWindowMessage("main", { type: "meeting-dismissed", payload: { meetingURL: card.meetingURL } }).catch(reportError);
      remove(card.id);
    },
    [remove],
  );

  const arrive = useCallback(
    (data: MeetingDetectedData) => {
      if (data.platform) logEvent("meeting_detected", { platform: data.platform });
      const id = String(data.id);
      const refusal = refusalOf(id, shown.current);
      if (refusal) {
        logger.warn(refusal);
        return;
      }
      const card = cardFromData(data);
      const autoCapture = Storage.get("auto-capture-set") === true;
      logger.info(
        `[MeetingDetected] Notification data received: id=${card.id}, platform=${card.type ?? "none"}, hasMeetingURL=${yesNo(card.meetingURL)}, hasStartTime=${yesNo(card.startTime !== undefined)}, autoCaptureEnabled=${yesNo(autoCapture)}`,
      );
      shown.current.add(card.id);
      autoShown.current.set(card.id, autoCapture);
      setCards((list) => [...list, card]);
      if (card.startTime !== undefined) return;
      logger.info(`[MeetingDetected] Scheduling auto behavior timer: id=${card.id}, durationMs=${MAX_NOTIFICATION_DURATION}`);
      timers.current.set(
        card.id,
        setTimeout(() => {
          timers.current.delete(card.id);
          // Read now: a change during the 15 s counts.
          const enabled = Storage.get("auto-capture-set") === true;
          logger.info(
            `[MeetingDetected] Auto behavior fired: id=${card.id}, autoCaptureEnabled=${yesNo(enabled)}, platform=${card.type ?? "none"}, hasMeetingURL=${yesNo(card.meetingURL)}, hasStartTime=false`,
          );
          if (enabled) {
            void joinOrStart(card, "notification_auto");
          } else {
            logEvent("meeting_dismissed");
            remove(card.id);
          }
        }, MAX_NOTIFICATION_DURATION),
      );
    },
    [joinOrStart, remove],
  );

  useEffect(() => {
    const stop = listenWindowMessage("message", (message) => {
      const data = message.payload as Partial<MeetingDetectedData> | undefined;
      if (data?.type === "setMeetingDetectedData" && data.id !== undefined && data.id !== null) arrive(data as MeetingDetectedData);
    });
    stop.catch(reportError);
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, [arrive]);

  const hadCards = useRef(false);
  useEffect(() => {
    if (cards.length > 0) {
      hadCards.current = true;
      placedHeight.current = cardsWindowHeight(cards, stackHeightRef.current);
      void placeWindow(placedHeight.current);
      return;
    }
    if (!hadCards.current) return;
    // The last card left: start again empty and hidden, unless a card came meanwhile.
    const next = setTimeout(() => {
      if (cardsRef.current.length > 0) return;
      clearAll();
      getCurrentWindow()
        .hide()
        .catch(reportError)
        .finally(() => window.location.reload());
    }, 0);
    return () => clearTimeout(next);
  }, [cards, clearAll]);

  useEffect(() => {
    const list = cardsRef.current;
    if (list.length === 0 || placedHeight.current === null) return;
    const height = cardsWindowHeight(list, stackHeight);
    if (height === placedHeight.current) return;
    placedHeight.current = height;
    void placeWindow(height);
  }, [stackHeight]);

  const anyTimed = cards.some(isTimed);
  useEffect(() => {
    if (!anyTimed) return;
    const tick = setInterval(() => {
      const now = Date.now();
      setPageNow(now);
      for (const card of cardsRef.current) {
        if (card.endTime !== undefined && now >= card.endTime) remove(card.id);
      }
    }, TIMED_TICK_MS);
    return () => clearInterval(tick);
  }, [anyTimed, cards, remove]);

  return (
    <main ref={stack} data-page="meeting-detected" className="meeting-detected">
      {orderCards(cards).map((card) => (
        <MeetingCard
          key={card.id}
          card={card}
          pageNow={pageNow}
          autoCaptureShown={autoShown.current.get(card.id) === true}
          starting={starting.has(card.id)}
          notice={notices.get(card.id) ?? null}
          onAction={() => void joinOrStart(card, "notification_button")}
          onClose={() => dismiss(card)}
        />
      ))}
    </main>
  );
}
