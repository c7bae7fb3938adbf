import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createQueryClient, QueryProvider } from "../../src/api/query";
import { Search, UNSAVED_NOTICE } from "../../src/search/Search";
import { installFakeBridge } from "../support/fake-bridge";

vi.mock("../../src/search/useSearch", () => ({
  useSearch: () => ({ results: [], isLoading: false, isFetching: false, data: undefined }),
}));
vi.mock("../../src/greeting/GreetingBannerCarousel", () => ({ GreetingBannerCarousel: () => null }));

describe("the search window's notice of transcripts held in memory only", () => {
  it("shows while the native half holds one and goes once the disk took it", async () => {
    const bridge = installFakeBridge();
    render(
      <QueryProvider client={createQueryClient()}>
        <Search />
      </QueryProvider>,
    );
    await waitFor(() => expect(bridge.listens("unsaved-transcripts")).toBe(true));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => bridge.deliver("unsaved-transcripts", { count: 1 }));
    expect(screen.getByRole("alert").textContent).toBe(UNSAVED_NOTICE);
    act(() => bridge.deliver("unsaved-transcripts", { count: 0 }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
