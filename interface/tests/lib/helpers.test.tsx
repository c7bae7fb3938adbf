import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cn } from "../../src/lib/cn";
import { getFileExtension, pluralize, truncateList } from "../../src/lib/text-format";
import { captureDateToHumanReadable, clock12Padded, formatCompactRelativeTime, toHumanReadableTime } from "../../src/lib/time-format";
import { createTitle } from "../../src/recording/title";
import { readExpiring, useExpiringLocalStorage, writeExpiring } from "../../src/lib/expiring-storage";
import { useLocalStorageState } from "../../src/hooks/useLocalStorageState";
import { isFreshInstallSession, markFreshInstall } from "../../src/lib/fresh-install";
import { getAppVersion } from "../../src/lib/app-version";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  window.localStorage.clear();
  window.sessionStorage.clear();
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
});

const logLines = () => bridge.callsOf("plugin:log|log") as { level: string; message: string }[];

describe("cn", () => {
  it.each([
    [["a", "b"], "a b"],
    [["a", undefined, false, null, "", "b"], "a b"],
    [["a  b", ["c", ["d"]], { e: true, f: false }], "a b c d e"],
    [["a", "a"], "a"],
    // of two classes of one group the later wins
    [["btn-size--default btn-variant--default", "btn-size--sm"], "btn-variant--default btn-size--sm"],
    [["x--1", "y", "x--2", "x--3"], "y x--3"],
    // a leading "--" is not a group
    [["--a", "--b"], "--a --b"],
  ] as const)("%j gives %j", (lists, joined) => {
    expect(cn(...(lists as unknown as Parameters<typeof cn>))).toBe(joined);
  });
});

describe("text helpers", () => {
  it.each([
    [1, "meeting", undefined, "meeting"],
    [0, "meeting", undefined, "meetings"],
    [2, "meeting", undefined, "meetings"],
    [1.5, "hour", undefined, "hours"],
    [-1, "day", undefined, "day"],
    [3, "person", "people", "people"],
    [1, "person", "people", "person"],
  ])("pluralize(%d, %j, %j) is %j", (count, singular, plural, text) => {
    expect(pluralize(count, singular, plural)).toBe(text);
  });

  it.each([
    [[], {}, ""],
    [["Ann"], {}, "Ann"],
    [["Ann", "Bo", "Cy"], { limit: 3 }, "Ann, Bo, Cy"],
    [["Ann", "Bo", "Cy"], { limit: 2 }, "Ann, Bo, and 1 other"],
    [["Ann", "Bo", "Cy", "Di"], { limit: 2, suffixWord: "guest" }, "Ann, Bo, and 2 guests"],
    [Array.from({ length: 12 }, (_, i) => `p${i}`), {}, "p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, and 2 others"],
    [["Ann", "Bo"], { limit: 0 }, "2 others"],
  ])("truncateList(%j, %j) is %j", (items, options, text) => {
    expect(truncateList(items, options)).toBe(text);
  });

  it.each([
    ["report.pdf", "pdf"],
    ["archive.tar.gz", "gz"],
    ["Photo.JPG", "JPG"],
    [".bashrc", ""],
    ["README", ""],
    ["trailing.", ""],
    ["", ""],
  ])("getFileExtension(%j) is %j", (name, extension) => {
    expect(getFileExtension(name)).toBe(extension);
  });
});

describe("date helpers", () => {
  const now = new Date(2026, 11, 16, 15, 0);

  it.each([
    [new Date(2026, 11, 16, 1, 0), "Today"],
    [new Date(2026, 11, 16, 23, 0), "Today"],
    [new Date(2026, 11, 20, 9, 0), "Today"],
    [new Date(2026, 11, 15, 23, 59), "Yesterday"],
    [new Date(2026, 11, 10, 9, 0), "6d ago"],
    [new Date(2026, 11, 9, 9, 0), "1w ago"],
    [new Date(2026, 11, 2, 9, 0), "2w ago"],
    [new Date(2026, 10, 12, 9, 0), "4w ago"],
    [new Date(2026, 10, 11, 9, 0), "Nov 11"],
    [new Date(2026, 2, 4, 9, 0), "Mar 4"],
  ])("formatCompactRelativeTime(%s) is %j", (date, text) => {
    expect(formatCompactRelativeTime(date.toISOString(), now)).toBe(text);
    expect(formatCompactRelativeTime(date, now)).toBe(text);
  });

  it("formats no date or an invalid one as nothing", () => {
    expect(formatCompactRelativeTime("", now)).toBe("");
    expect(formatCompactRelativeTime(undefined, now)).toBe("");
    expect(formatCompactRelativeTime("not a date", now)).toBe("");
  });

  it.each([
    [new Date(2026, 11, 16, 0, 5), "Today"],
    [new Date(2026, 11, 15, 12, 0), "Yesterday"],
    [new Date(2026, 11, 14, 12, 0), "Monday 12/14/26"],
    [new Date(2025, 0, 3, 12, 0), "Friday 1/3/25"],
    [new Date(2009, 5, 7, 12, 0), "Sunday 6/7/09"],
  ])("captureDateToHumanReadable(%s) is %j", (date, text) => {
    expect(captureDateToHumanReadable(date.toISOString(), now)).toBe(text);
  });

  it("refuses an empty or invalid capture date", () => {
    expect(() => captureDateToHumanReadable("", now)).toThrow("Valid date string is required");
    expect(() => captureDateToHumanReadable(undefined, now)).toThrow("Valid date string is required");
    expect(() => captureDateToHumanReadable("yesterday-ish", now)).toThrow("Valid date string is required");
  });

  // Titles take the cards' 12-hour clock, with the two-digit hour the titles have always had.
  it.each([
    [0, 7, "12:07 AM"],
    [9, 5, "09:05 AM"],
    [12, 30, "12:30 PM"],
    [14, 16, "02:16 PM"],
    [23, 59, "11:59 PM"],
  ])("writes %i:%i as %s in a capture title", (hours, minutes, text) => {
    const at = new Date(2026, 11, 16, hours, minutes);
    expect(clock12Padded(at)).toBe(text);
    expect(createTitle("google-meet", at.toISOString())).toBe(`Google Meet at ${text}`);
  });

  it("writes the local time with a numeric hour and two-digit minutes", () => {
    const text = toHumanReadableTime(new Date(2026, 0, 1, 9, 5));
    expect(text).toMatch(/^0?9:05/);
    expect(text).toBe(new Date(2026, 0, 1, 9, 5).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }));
  });
});

describe("expiring storage", () => {
  const key = "greeting-banners-connect-calendar-dismissed";

  it.each([
    ["unreadable JSON", "{oops", true],
    ["not an object", "42", false],
    ["no numeric expiry", JSON.stringify({ v: 1, exp: "soon" }), false],
    ["expired", JSON.stringify({ v: 1, exp: 999 }), false],
    ["null", "null", false],
  ])("removes an entry that is %s and reads nothing", (_, text, logged) => {
    window.localStorage.setItem(key, text);
    expect(readExpiring(key, 1000)).toBeUndefined();
    expect(window.localStorage.getItem(key)).toBeNull();
    expect(logLines()).toEqual(
      logged ? [{ level: "error", message: expect.stringMatching(/^Error reading expiring localStorage: SyntaxError/) }] : [],
    );
  });

  it("reads a value until its expiry; a write restarts the period and no value removes it", () => {
    writeExpiring(key, "kept", 100, 1000);
    expect(JSON.parse(window.localStorage.getItem(key)!)).toEqual({ v: "kept", exp: 1100 });
    expect(readExpiring(key, 1099)).toBe("kept");
    writeExpiring(key, "again", 100, 1090);
    expect(readExpiring(key, 1150)).toBe("again");
    writeExpiring(key, undefined, 100, 1150);
    expect(window.localStorage.getItem(key)).toBeNull();
  });

  it("logs a failed write and keeps the hook's previous value", () => {
    const { result } = renderHook(() => useExpiringLocalStorage<string>(key, 60_000));
    act(() => result.current[1]("first"));
    expect(result.current[0]).toBe("first");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    act(() => result.current[1]("second"));
    expect(result.current[0]).toBe("first");
    expect(logLines()).toEqual([
      { level: "error", message: "Error saving expiring localStorage: QuotaExceededError: The quota has been exceeded." },
    ]);
  });

  it("reads again when the window gets the focus", () => {
    const { result } = renderHook(() => useExpiringLocalStorage<number>(key, 60_000));
    expect(result.current[0]).toBeUndefined();
    writeExpiring(key, 7, 60_000);
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(result.current[0]).toBe(7);
  });
});

describe("useLocalStorageState", () => {
  it("starts from the stored value or the default, stores JSON, and removes on no value", () => {
    window.localStorage.setItem("a", "true");
    const { result, rerender } = renderHook(({ key }) => useLocalStorageState<boolean>(key, { defaultValue: false }), {
      initialProps: { key: "a" },
    });
    expect(result.current[0]).toBe(true);
    rerender({ key: "b" });
    expect(result.current[0]).toBe(false);
    act(() => result.current[1](true));
    expect(window.localStorage.getItem("b")).toBe("true");
    act(() => result.current[1]());
    expect(window.localStorage.getItem("b")).toBeNull();
    expect(result.current[0]).toBeUndefined();
  });

  it("logs unreadable text and a failed write, keeping the previous value", () => {
    window.localStorage.setItem("c", "{oops");
    const { result } = renderHook(() => useLocalStorageState<string>("c", { defaultValue: "d" }));
    expect(result.current[0]).toBe("d");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    act(() => result.current[1]("e"));
    expect(result.current[0]).toBe("d");
    expect(logLines().map((line) => line.message)).toEqual([
      expect.stringMatching(/^Error reading from localStorage: SyntaxError/),
      "Error saving to localStorage: Error: full",
    ]);
  });
});

describe("session facts", () => {
  it("marks a fresh install in the session and reads the shell's version", async () => {
    expect(isFreshInstallSession()).toBe(false);
    markFreshInstall();
    expect(isFreshInstallSession()).toBe(true);
    await expect(getAppVersion()).resolves.toBe("2.3.6");
  });
});
