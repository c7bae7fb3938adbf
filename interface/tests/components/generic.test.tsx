import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button, Carousel, CarouselContent, CarouselItem, CarouselNext, CarouselPrevious, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../../src/components/ui";
import { hasVisibleContent, MurmDropdown, MurmDropdownItem, MurmDropdownTrigger, MurmTooltip } from "../../src/components/murm";
import { ToolKindIcon } from "../../src/search/tool-kind-icon";

describe("Button", () => {
  it("carries its variant and size, lets the caller's class win, and can lend them to its child", () => {
    render(
      <>
        <Button variant="ghost" size="sm" iconOnly className="btn-size--lg extra">
          One
        </Button>
        <Button asChild variant="link">
          <a href="#x">Two</a>
        </Button>
      </>,
    );
    expect(screen.getByRole("button", { name: "One" }).className).toBe("btn btn-variant--ghost btn-icon--only btn-size--lg extra");
    expect(screen.getByRole("button", { name: "One" }).getAttribute("type")).toBe("button");
    const link = screen.getByRole("link", { name: "Two" });
    expect(link.className).toBe("btn btn-variant--link btn-size--default");
  });
});

describe("DropdownMenu", () => {
  it("opens from its trigger and closes on a choice, Escape or a press outside", () => {
    const chosen = vi.fn();
    render(
      <>
        <DropdownMenu>
          <DropdownMenuTrigger>Menu</DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem onSelect={chosen}>Rename</DropdownMenuItem>
            <DropdownMenuItem variant="destructive">Delete</DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <p>outside</p>
      </>,
    );
    const trigger = screen.getByRole("button", { name: "Menu" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menuitem", { name: "Delete" }).className).toContain("dropdown-item-variant--destructive");
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(trigger);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(trigger);
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("MurmDropdown takes its trigger from the children and the rest as items", () => {
    render(
      <MurmDropdown contentClassName="mine">
        <MurmDropdownItem>First</MurmDropdownItem>
        <MurmDropdownTrigger aria-label="Open">Pick</MurmDropdownTrigger>
        <MurmDropdownItem>Second</MurmDropdownItem>
      </MurmDropdown>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    const menu = screen.getByRole("menu");
    expect(menu.className).toBe("dropdown-content mine");
    expect(menu.dataset.align).toBe("end");
    expect([...menu.querySelectorAll("[role=menuitem]")].map((item) => item.textContent)).toEqual(["First", "Second"]);
  });
});

describe("Carousel", () => {
  it("disables its previous and next buttons at the ends and moves with the arrow keys", () => {
    render(
      <Carousel>
        <CarouselContent>
          <CarouselItem>A</CarouselItem>
          <CarouselItem>B</CarouselItem>
        </CarouselContent>
        <CarouselPrevious />
        <CarouselNext />
      </Carousel>,
    );
    const previous = screen.getByRole("button", { name: "Previous slide" }) as HTMLButtonElement;
    const next = screen.getByRole("button", { name: "Next slide" }) as HTMLButtonElement;
    expect([previous.disabled, next.disabled]).toEqual([true, false]);
    fireEvent.keyDown(screen.getByText("A"), { key: "ArrowRight" });
    expect([previous.disabled, next.disabled]).toEqual([false, true]);
    fireEvent.keyDown(screen.getByText("A"), { key: "ArrowRight" });
    expect(next.disabled).toBe(true);
    fireEvent.click(previous);
    expect([previous.disabled, next.disabled]).toEqual([true, false]);
  });
});

describe("MurmTooltip", () => {
  it.each([
    [[""], false],
    [["   ", false, null], false],
    [[" x "], true],
    [[0], true],
    [[<b key="b" />], true],
  ])("children %j are visible: %s", (children, visible) => {
    expect(hasVisibleContent(children)).toBe(visible);
  });

  it("shows its text on hover, and nothing but the trigger when the text is blank", () => {
    const { rerender } = render(<MurmTooltip trigger={<button type="button">Info</button>}>Send feedback</MurmTooltip>);
    fireEvent.mouseEnter(screen.getByRole("button", { name: "Info" }).parentElement!);
    expect(screen.getByRole("tooltip").textContent).toBe("Send feedback");
    rerender(<MurmTooltip trigger={<button type="button">Info</button>}> </MurmTooltip>);
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => void fireEvent.mouseEnter(screen.getByRole("button", { name: "Info" })));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("ToolKindIcon", () => {
  it.each([
    [{ tool: "slack" }, "slack"],
    [{ tool: "google_calendar" }, "gcal"],
    [{ tool: "figma" }, "text.document.fill"],
    [{ tool: "constructor" }, "text.document.fill"],
    [{ kind: "calendar_event" }, "calendar"],
    [{ kind: "update_linear_issue" }, "linear"],
    [{ kind: "code_prompt" }, "chevron.left.chevron.right"],
    [{ kind: "unheard_of" }, "bubble"],
  ])("%j shows %s", (props, icon) => {
    const { container } = render(<ToolKindIcon {...props} />);
    expect(container.querySelector("svg")!.dataset.icon).toBe(icon);
  });
});
