import { describe, expect, it, vi } from "vitest";
import { MeetingMonitor, type MeetingEvent } from "../../src/meetings/useMonitorMeetings";

function setup(recording = false) {
  const state = { recording };
  const notify = vi.fn(async () => {});
  const log = { info: vi.fn(), warn: vi.fn() };
  const onEnded = vi.fn();
  const monitor = new MeetingMonitor({ notify, log }, () => state.recording, onEnded);
  return { state, notify, log, onEnded, monitor };
}

const zoom: MeetingEvent = { id: "42", appName: "Zoom", platformId: "zoom", meetingUrl: "https://zoom.us/j/1?pwd=s3cret", bundleId: null, timestamp: 1 };

describe("the meeting watcher", () => {
  it("suppresses exactly one start of a dismissed address, logging it without its query", () => {
    const { monitor, notify, log } = setup();
    monitor.dismissedMessage({ payload: { meetingURL: zoom.meetingUrl } });
    monitor.started(zoom);
    expect(notify).not.toHaveBeenCalled();
    expect(log.warn).toHaveBeenCalledWith("Meeting previously dismissed: https://zoom.us/j/1");
    expect(monitor.matchedURL).toBe(zoom.meetingUrl);
    monitor.started(zoom);
    expect(notify).toHaveBeenCalledWith("zoom", { appName: "Zoom", meetingURL: zoom.meetingUrl, id: "42" });
  });

  it("warns about dismissals without an address", () => {
    const { monitor, log } = setup();
    monitor.dismissedMessage(null);
    monitor.dismissedMessage({ payload: {} });
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(["Meeting dismissed but no payload: null", "Meeting dismissed but no meeting URL: {\"payload\":{}}"]);
  });

  it("makes no card while recording and never logs the passcode", () => {
    const { monitor, notify, log } = setup(true);
    monitor.started(zoom);
    expect(notify).not.toHaveBeenCalled();
    expect(log.warn.mock.calls[0][0]).toContain('"meetingUrl":"https://zoom.us/j/1"');
    expect(log.warn.mock.calls[0][0]).not.toContain("s3cret");
  });

  it("on an end clears the address, and stops only a running capture with no other call", () => {
    const { monitor, state, onEnded, log } = setup();
    monitor.started(zoom);
    monitor.ended(zoom);
    expect(monitor.matchedURL).toBeNull();
    expect(onEnded).not.toHaveBeenCalled();
    state.recording = true;
    monitor.ended({ ...zoom, otherActiveMeetings: ["x"] } as MeetingEvent);
    expect(log.info).toHaveBeenCalledOnce();
    monitor.ended({ id: "9", appName: "Teams", platformId: "teams" });
    expect(onEnded).toHaveBeenCalledOnce();
  });
});
