import { describe, expect, it } from "vitest";
import { cardFromData, cardsWindowHeight, orderCards, refusalOf, timeLeftPhrase, timeRange, windowHeight, type MeetingInfo } from "../../src/meetings/cards";
import {
  formatSlackWindowName,
  getMeetingPlatformFromPlatformName,
  iconNameForMeetingPlatform,
  meetingIdToLabel,
  normalizeURL,
} from "../../src/meetings/platforms";

const card = (id: string, extra: Partial<MeetingInfo> = {}): MeetingInfo => ({ id, appName: null, type: null, meetingURL: null, windowName: null, ...extra });

describe("the card list", () => {
  it.each([
    [1, 88],
    [2, 164],
    [5, 392],
  ])("is %i cards in a window %i high", (n, height) => {
    expect(windowHeight(Array.from({ length: n }, (_, i) => card(String(i))))).toBe(height);
  });

  it("is at least 400 high while a card shows a recap, and an empty recap does not count", () => {
    expect(windowHeight([card("a", { recap: ["x"] })])).toBe(400);
    expect(windowHeight([card("a", { recap: [] })])).toBe(88);
  });

  // A recap card is drawn about 190 px high: the stack as drawn decides, the formula is the least.
  const recapAndFour = [card("r", { recap: ["a", "b", "c"] }), ...["1", "2", "3", "4"].map((id) => card(id))];
  it.each([
    ["a recap card and four more, drawn taller than the formula", recapAndFour, 190 + 4 * 64 + 4 * 12 + 24, 518],
    ["a recap card drawn shorter than the recap minimum", [card("r", { recap: ["a"] })], 214, 400],
    ["a card whose drawn height is a fraction", [card("a")], 88.4, 89],
    ["a stack not yet measured", [card("a"), card("b")], 0, 164],
  ])("%s", (_name, cards, measured, height) => {
    expect(cardsWindowHeight(cards, measured)).toBe(height);
  });

  it("orders timed cards by start and keeps the others in arrival order after them", () => {
    const list = [card("A"), card("t1030", { startTime: 1030 }), card("B"), card("t1000", { startTime: 1000 })];
    expect(orderCards(list).map((c) => c.id)).toEqual(["t1000", "t1030", "A", "B"]);
  });

  it("refuses a shown id and a sixth card, and takes one again after a removal", () => {
    const shown = new Set(["1", "2", "3", "4"]);
    expect(refusalOf("1", shown)).toBe("Duplicate meeting notification blocked: 1");
    expect(refusalOf("5", shown)).toBeNull();
    shown.add("5");
    expect(refusalOf("6", shown)).toBe("Max concurrent notifications reached, ignoring new meeting: 6");
    shown.delete("2");
    expect(refusalOf("6", shown)).toBeNull();
  });

  it("turns the platform into the type and names Slack windows", () => {
    const now = new Date(2026, 11, 16, 14, 5);
    expect(cardFromData({ type: "setMeetingDetectedData", id: "7", platform: "slack", appName: "Slack", windowName: "Alice (DM) - Slack" }, now)).toEqual({
      id: "7",
      appName: "Slack",
      type: "slack",
      meetingURL: null,
      windowName: "Slack huddle with Alice",
    });
    expect(cardFromData({ type: "setMeetingDetectedData", id: "8", platform: "zoom", windowName: "Alice (DM)" }).windowName).toBe("Alice (DM)");
  });
});

describe("card texts", () => {
  const start = Date.UTC(2026, 11, 16, 10, 0);
  it.each([
    [-5, "now"],
    [9, "now"],
    [10, "in 1 min"],
    [59, "in 1 min"],
    [300, "in 5 mins"],
    [2 * 3600, "in about 2 hours"],
  ])("%i s before the start reads %j", (seconds, phrase) => {
    const now = start - seconds * 1000;
    expect(timeLeftPhrase(start, now, now)).toBe(phrase);
  });

  it("shows the start and end with the marker once", () => {
    expect(timeRange(new Date(2026, 0, 1, 10, 30).getTime(), new Date(2026, 0, 1, 11, 0).getTime())).toBe("10:30 - 11:00 AM");
    expect(timeRange(new Date(2026, 0, 1, 13, 5).getTime(), new Date(2026, 0, 1, 14, 0).getTime())).toBe("1:05 - 2:00 PM");
  });
});

describe("platform lookups", () => {
  it.each([
    ["google-meet", "Google Meet", "gmeet"],
    ["zoom", "Zoom", "zoom"],
    ["teams", "Microsoft Teams", "teams"],
    ["slack", "Slack Huddle", "slack"],
    ["discord", "Discord", "discord"],
    ["chrome", null, null],
    ["toString", null, null],
  ])("%s has the label %j and the icon %j", (id, label, icon) => {
    expect(meetingIdToLabel(id)).toBe(label);
    expect(iconNameForMeetingPlatform(id)).toBe(icon);
  });

  it.each([
    ["Slack Huddle", "slack"],
    ["Slack", "google-meet"],
    ["Microsoft Teams", "teams"],
    ["Webex", "google-meet"],
  ])("the platform name %s maps to %s", (name, id) => {
    expect(getMeetingPlatformFromPlatformName(name)).toBe(id);
  });

  it.each([
    ["Alice (DM) - Slack", new Date(2026, 0, 1, 9, 0), "Slack huddle with Alice"],
    ["general (Channel) - Acme - Slack", new Date(2026, 0, 1, 9, 0), "Slack huddle in #general"],
    ["(Huddle) Acme", new Date(2026, 0, 1, 14, 5), "Slack huddle at 02:05"],
    ["(Huddle) Acme", new Date(2026, 0, 1, 0, 30), "Slack huddle at 12:30"],
  ])("the Slack window %j is %j", (name, now, text) => {
    expect(formatSlackWindowName(name, now)).toBe(text);
  });

  it.each([
    ["https://zoom.us/j/123?pwd=secret#x", "https://zoom.us/j/123"],
    ["https://meet.example:8443/abc", "https://meet.example:8443/abc"],
    ["Zoom Meeting", "Zoom Meeting"],
  ])("normalises %s to %s", (address, normal) => {
    expect(normalizeURL(address)).toBe(normal);
  });
});
