import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient, QueryProvider } from "../../src/api/query";
import { Recording } from "../../src/widget/Recording";
import { type FakeBridge, installFakeBridge } from "../support/fake-bridge";
import { serviceServerForFile } from "../support/service-server";

const service = serviceServerForFile();
const CAPTURE = { id: "cap-1", title: "Zoom at 09:05", created_at: "2026-12-16T09:05:00Z", calendar_events: [{ id: "ev-1" }], metadata: {} };
const EVENT = { id: "ev-1", name: "Design review", start: "2026-12-16T09:00:00Z", end: "2026-12-16T09:30:00Z", url: "", platform_name: "Zoom", is_blocked_from_capture: false };

let bridge: FakeBridge;

function widget(collapsed: boolean) {
  bridge = installFakeBridge();
  return render(
    <QueryProvider client={createQueryClient()}>
      <Recording captureId="cap-1" isCollapsed={collapsed} onCollapse={() => {}} />
    </QueryProvider>,
  );
}

let events: unknown[] = [];
beforeEach(() => {
  events = [EVENT];
  service
    .current()
    .reply("GET", "/api/v1/captures/cap-1", { body: CAPTURE })
    .on("GET", "/api/v1/user/calendar_events", () => ({ body: events }));
});

describe("the recording widget", () => {
  it("opens the event picker from the title while expanded, with the capture's event selected", async () => {
    widget(false);
    const title = (await screen.findByTitle("Change event")) as HTMLButtonElement;
    expect(screen.getByRole("button", { name: "Collapse" }).getAttribute("aria-expanded")).toBe("true");
    await waitFor(() => expect(title.disabled).toBe(false));
    fireEvent.click(title);
    expect(screen.getByRole("option", { name: /Design review/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("option", { name: "None" })).toBeTruthy();
  });

  it("while collapsed never opens the picker or the tooltip, and its notes take no clicks", async () => {
    widget(true);
    // Collapsed, the title button's hover text is the whole title, and the toggle says it expands.
    const title = (await screen.findByTitle("Zoom at 09:05")) as HTMLButtonElement;
    expect(screen.getByRole("button", { name: "Expand" }).getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(title);
    expect(title.disabled).toBe(true);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.queryByText("No calendar events around this time")).toBeNull();
    expect(screen.getByText("Write notes…").parentElement!.style.pointerEvents).toBe("none");
  });

  it("without events offers to attach one and says there is none around", async () => {
    events = [];
    widget(false);
    await screen.findByText("Zoom at 09:05");
    const title = screen.getByTitle("Attach event") as HTMLButtonElement;
    expect(title.disabled).toBe(true);
    expect(screen.getByText("No calendar events around this time")).toBeTruthy();
  });

  describe("its transcription line", () => {
    const clear = { paused: false, audio_lost: false };
    const paused = { paused: true, audio_lost: false };
    const lost = { paused: false, audio_lost: true };
    const tell = async (microphone: object, system: object) => {
      await waitFor(() => expect(bridge.listens("transcription-status")).toBe(true));
      act(() => bridge.deliver("transcription-status", { microphone, system }));
    };
    const line = () => screen.queryByRole("status")?.textContent ?? null;

    it("says transcription is paused while a source reconnects and goes when audio flows again", async () => {
      widget(false);
      await tell(clear, paused);
      expect(line()).toBe("Transcription paused: reconnecting…");
      await tell(paused, paused);
      expect(line()).toBe("Transcription paused: reconnecting…");
      await tell(clear, clear);
      expect(line()).toBeNull();
    });

    it("says audio was lost from the first loss until the stop, whatever comes after", async () => {
      widget(false);
      await tell(paused, clear);
      await tell({ paused: true, audio_lost: true }, clear);
      expect(line()).toBe("Some audio was not transcribed");
      await tell(clear, paused);
      expect(line()).toBe("Some audio was not transcribed");
      await tell(clear, clear);
      expect(line()).toBe("Some audio was not transcribed");
    });

    it("is not shown while the widget is collapsed", async () => {
      widget(true);
      await tell(lost, clear);
      expect(line()).toBeNull();
    });
  });
});
