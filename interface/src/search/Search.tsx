// The search window's page: the query field, greetings and actions, the result rows and the footer.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { v4 as uuidv4 } from "uuid";
import {
  emitShowTrayMenu,
  getCurrentWindow,
  invokeIsUpdateMandatory,
  listenWindowMessage,
  onFocusChanged,
  onRecordingStatusChanged,
  onUnsavedTranscripts,
  sendWindowMessage,
  type RecordingStatus,
} from "../shell";
import { START_RESULT_MESSAGE, START_RESULT_TIMEOUT_MS, type StartResultPayload } from "../lib/capture-start";
import { config } from "../config";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import { isPopupMenuOpen } from "./search-window-events";
import { showToast } from "../lib/toast";
import { timeAgoInWords } from "../lib/text-format";
import { GreetingBannerCarousel } from "../greeting/GreetingBannerCarousel";
import { buildWebAppPath, openWebAppUrl } from "../integrations/web-app";
import { getArtifactDisplayTitle, getArtifactIconType } from "./artifact-icon";
import { ArtifactIcon, MeetingDateTile, SuggestionListIcon } from "./icons";
import { SearchHighlight } from "./SearchHighlight";
import { useSearch } from "./useSearch";
import { useShellEvent } from "../hooks/useShellEvent";
import type { SearchResult } from "./types";
import {
  ExclamationBubbleIcon,
  GearshapeIcon,
  MagnifyingGlassIcon,
  MicrophoneIcon,
  OfflineIcon,
  PenSquareIcon,
  XmarkIcon,
} from "../components/icons";
import { MurmTooltip } from "../components/murm";
import { Button, Separator, Skeleton } from "../components/ui";
import "../styles/search.css";

export const MAX_SKELETONS = 6;
const QUERY_ANALYTICS_DELAY_MS = 500;
// A failed start's notice stays long enough to be read after the window comes back.
export const START_NOTICE_MS = 15_000;
export const UNSAVED_NOTICE =
  "This transcript could not be saved to disk and will be lost if you quit. Free some disk space.";
const INTERACTIVE = "button, a, input, textarea, select, [role='button']";

function hideWindow(): void {
  getCurrentWindow()
    .hide()
    .catch((error: unknown) => reportError(error));
}

function notice(title: string, description: string): void {
  showToast("info", `${title}. ${description}`);
}

function showAgain(): void {
  const window = getCurrentWindow();
  window
    .show()
    .then(() => window.setFocus())
    .catch((error: unknown) => reportError(error));
}

function webDomain(): string {
  try {
    return new URL(config.webAppUrl).host;
  } catch {
    return config.webAppUrl;
  }
}

function ResultItem({ result, query, selected, onSelect, onOpen }: {
  result: SearchResult;
  query: string;
  selected: boolean;
  onSelect: () => void;
  onOpen: () => void;
}) {
  const title = result.type === "recording" ? result.data.title : getArtifactDisplayTitle(result.data.title ?? "");
  const date = result.type === "recording" ? result.data.completed_at : result.data.created_at;
  return (
    <li
      role="option"
      aria-selected={selected}
      data-selected={selected}
      className="search-item"
      onPointerMove={onSelect}
      onClick={onOpen}
    >
      {result.type === "recording" ? (
        <MeetingDateTile completedAt={result.data.completed_at} />
      ) : (
        <ArtifactIcon size="sm" type={getArtifactIconType(result.data)} imageUrl={result.data.thumbnail_url} />
      )}
      <span className="search-item-title">
        <SearchHighlight query={query} text={title} />
      </span>
      <span className="search-item-date">{timeAgoInWords(date)}</span>
    </li>
  );
}

export function Search() {
  const [query, setQuery] = useState("");
  const [selectedIndex, setSelectedIndex] = useState(0);
  // Read when the user acts, not drawn: a status that has arrived counts before any render.
  const isRecording = useRef(false);
  const [starting, setStarting] = useState(false);
  // The start this window asked the main window for, until its outcome comes back.
  const pendingStart = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [unsaved, setUnsaved] = useState(0);
  useShellEvent(onUnsavedTranscripts, ({ count }) => setUnsaved(count));
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const { results, isLoading, isFetching, data, unreachable } = useSearch(query);
  const actionCount = query === "" ? 2 : 0;
  const total = actionCount + results.length;

  useEffect(() => setSelectedIndex(0), [results.length, actionCount]);
  useEffect(() => {
    list.current?.querySelector("[data-selected='true']")?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [selectedIndex, results.length]);

  useEffect(() => {
    field.current?.focus();
    let live = true;
    const stops: Array<() => void> = [];
    // The main window answers only once this page listens.
    onRecordingStatusChanged((status) => {
      // Also read in the shape of a window message, whose payload holds the status.
      const value = status?.isRecording ?? (status as { payload?: Partial<RecordingStatus> } | null)?.payload?.isRecording;
      isRecording.current = value === true;
    })
      .then((stop) => {
        if (!live) return stop();
        stops.push(stop);
        return sendWindowMessage("main", { type: "request-recording-status" });
      })
      .catch((error: unknown) => console.error(error));
    // The window stays until the capture runs; a start that fails brings it back with the reason.
    listenWindowMessage(START_RESULT_MESSAGE, (message) => {
      const result = message.payload as Partial<StartResultPayload>;
      const pending = pendingStart.current;
      if (!pending || result.startId !== pending.id) return;
      clearTimeout(pending.timer);
      pendingStart.current = null;
      setStarting(false);
      if (result.started) {
        hideWindow();
        return;
      }
      if (typeof result.notice === "string" && result.notice !== "") {
        showAgain();
        showToast("error", result.notice, START_NOTICE_MS);
      }
    })
      .then((stop) => (live ? stops.push(stop) : stop()))
      .catch((error: unknown) => console.error(error));
    onFocusChanged((focused) => {
      if (!focused || isPopupMenuOpen()) return;
      setQuery("");
      setSelectedIndex(0);
      field.current?.focus();
    })
      .then((stop) => (live ? stops.push(stop) : stop()))
      .catch((error: unknown) => console.error(error));
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      if (pendingStart.current) clearTimeout(pendingStart.current.timer);
    };
  }, []);

  useEffect(() => {
    if (query === "") return;
    const timer = setTimeout(() => logEvent("search_performed", { query_length: query.length }), QUERY_ANALYTICS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const newCapture = useCallback(async () => {
    if (isRecording.current) {
      notice("Capture already in progress", "Only one capture can run at a time. Stop your current capture to start a new one.");
      return;
    }
    try {
      if ((await invokeIsUpdateMandatory()) === true) {
        notice("Update required", "Install the pending update to start new captures.");
        return;
      }
      if (pendingStart.current) return;
      logEvent("search_new_capture");
      const id = uuidv4();
      const timer = setTimeout(() => {
        if (pendingStart.current?.id !== id) return;
        pendingStart.current = null;
        setStarting(false);
      }, START_RESULT_TIMEOUT_MS);
      pendingStart.current = { id, timer };
      setStarting(true);
      try {
        await sendWindowMessage("main", { type: "search-start-recording", payload: { startId: id } });
      } catch (error) {
        clearTimeout(timer);
        pendingStart.current = null;
        setStarting(false);
        throw error;
      }
    } catch (error) {
      reportError(error);
    }
  }, []);

  const openWebApp = useCallback(() => {
    logEvent("search_open_web");
    openWebAppUrl("/").catch((error: unknown) => reportError(error));
    hideWindow();
  }, []);

  const openResult = useCallback((result: SearchResult) => {
    logEvent("search_result_clicked", { result_type: result.type });
    openWebAppUrl(buildWebAppPath(result)).catch((error: unknown) => reportError(error));
    hideWindow();
  }, []);

  const openFeedback = useCallback(() => {
    logEvent("feedback_opened");
    import("../feedback/window")
      .then(({ createFeedbackWindow }) => createFeedbackWindow())
      .catch((error: unknown) => reportError(error));
  }, []);

  const runSelected = () => {
    if (selectedIndex < actionCount) {
      if (selectedIndex === 0) void newCapture();
      else openWebApp();
      return;
    }
    const result = results[selectedIndex - actionCount];
    if (result) openResult(result);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        hideWindow();
        break;
      case "ArrowDown":
        event.preventDefault();
        setSelectedIndex((index) => (index < total - 1 ? index + 1 : index));
        break;
      case "ArrowUp":
        event.preventDefault();
        setSelectedIndex((index) => (index > 0 ? index - 1 : index));
        break;
      case "Enter":
        event.preventDefault();
        runSelected();
        break;
    }
  };

  // Presses outside the controls keep the focus in the query field.
  const keepFocus = (event: PointerEvent) => {
    if (!(event.target as Element).closest(INTERACTIVE)) event.preventDefault();
  };

  const showSkeletons = data === undefined && isLoading;
  return (
    <main data-page="search" className="search-page" onPointerDown={keepFocus} onMouseDown={(e) => keepFocus(e as unknown as PointerEvent)}>
      <div className="search-field">
        <MagnifyingGlassIcon className="search-field-glyph" size={18} />
        <input
          ref={field}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Search Murmurscope"
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
        />
        {query !== "" && (
          <button
            type="button"
            aria-label="Clear search"
            onClick={() => {
              setQuery("");
              field.current?.focus();
            }}
          >
            <XmarkIcon size={14} />
          </button>
        )}
      </div>
      {unsaved > 0 && (
        <p role="alert" className="search-unsaved-notice">
          {UNSAVED_NOTICE}
        </p>
      )}
      <div ref={list} className="search-list" role="listbox">
        {query === "" && (
          <>
            <GreetingBannerCarousel />
            <ul className="search-actions">
              {["New capture", "New task"].map((label, index) => (
                <li
                  key={label}
                  role="option"
                  aria-selected={selectedIndex === index}
                  data-selected={selectedIndex === index}
                  className="search-item"
                  aria-busy={index === 0 && starting}
                  onPointerMove={() => setSelectedIndex(index)}
                  onClick={() => (index === 0 ? void newCapture() : openWebApp())}
                >
                  <SuggestionListIcon
                    background="var(--secondary)"
                    icon={index === 0 ? <MicrophoneIcon className="action-glyph" /> : <PenSquareIcon className="action-glyph" />}
                  />
                  <span>{index === 0 && starting ? "Starting capture…" : label}</span>
                </li>
              ))}
            </ul>
            <Separator className="search-separator" />
          </>
        )}
        {unreachable ? (
          <>
            <h2>{query === "" ? "Recents" : "Best matches"}</h2>
            <div className="search-unreachable" role="status">
              <OfflineIcon size={18} />
              <p>
                <strong>The service can't be reached.</strong> Check your connection; your meetings show here again as soon as it's back.
              </p>
            </div>
          </>
        ) : results.length === 0 && query !== "" && !isFetching ? (
          <p className="search-empty">
            No results for <strong>“{query}”</strong>
          </p>
        ) : (
          <>
            <h2>{query === "" ? "Recents" : "Best matches"}</h2>
            <ul className="search-results">
              {showSkeletons
                ? Array.from({ length: MAX_SKELETONS }, (_, index) => (
                    <li key={index} className="search-item search-skeleton" aria-hidden="true">
                      <SuggestionListIcon icon={<span className="pulse-dot" />} />
                      <Skeleton className="skeleton-bar" />
                    </li>
                  ))
                : results.map((result, index) => (
                    <ResultItem
                      key={`${result.type}-${result.data.id}`}
                      result={result}
                      query={query}
                      selected={selectedIndex === index + actionCount}
                      onSelect={() => setSelectedIndex(index + actionCount)}
                      onOpen={() => openResult(result)}
                    />
                  ))}
            </ul>
          </>
        )}
      </div>
      <footer className="search-footer">
        <Button variant="ghost" size="sm" onClick={openWebApp}>
          Go to {webDomain()}
        </Button>
        <span>
          <MurmTooltip
            trigger={
              <Button variant="ghost" size="sm" iconOnly aria-label="Send feedback" onClick={openFeedback}>
                <ExclamationBubbleIcon />
              </Button>
            }
          >
            Send feedback
          </MurmTooltip>
          <Button variant="ghost" size="sm" iconOnly aria-label="Settings" onClick={() => emitShowTrayMenu().catch((error: unknown) => reportError(error))}>
            <GearshapeIcon />
          </Button>
        </span>
      </footer>
    </main>
  );
}
