// Small wrappers over the generic popover, dropdown menu and a tooltip, shared by the
// search window, the calendar banner and the recording widget.
import {
  Children,
  isValidElement,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "../lib/cn";
import { ChevronDownIcon } from "./icons";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  Popover,
  PopoverContent,
  PopoverTrigger,
  type DropdownMenuProps,
} from "./ui";
import type { Align, Side } from "./ui/floating";

export interface MurmDropdownTriggerProps {
  icon?: ReactNode;
  unstyled?: boolean;
  showCaret?: boolean;
  asChild?: boolean;
  className?: string;
  disabled?: boolean;
  children?: ReactNode;
  "aria-label"?: string;
}

export function MurmDropdownTrigger({ icon, unstyled = false, showCaret = true, asChild = false, className, children, ...rest }: MurmDropdownTriggerProps) {
  if (asChild) return <DropdownMenuTrigger asChild>{children}</DropdownMenuTrigger>;
  return (
    <DropdownMenuTrigger className={cn(!unstyled && "murm-dropdown-trigger", className)} {...rest}>
      {icon}
      {children}
      {showCaret && <ChevronDownIcon className="murm-dropdown-caret" size={12} />}
    </DropdownMenuTrigger>
  );
}

export function MurmDropdown({
  contentClassName,
  contentAlign = "end",
  children,
  ...rest
}: Omit<DropdownMenuProps, "children"> & { contentClassName?: string; contentAlign?: Align; children: ReactNode }) {
  const all = Children.toArray(children);
  const trigger = all.find((child) => isValidElement(child) && child.type === MurmDropdownTrigger);
  const items = all.filter((child) => child !== trigger);
  return (
    <DropdownMenu {...rest}>
      {trigger}
      <DropdownMenuContent align={contentAlign} className={contentClassName}>
        {items}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export const MurmDropdownItem = DropdownMenuItem;

export interface MurmPopoverProps {
  trigger: ReactNode;
  contentAlign?: Align;
  className?: string;
  isOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: Side;
  modal?: boolean;
  onOpenAutoFocus?: (event: Event) => void;
  onCloseAutoFocus?: (event: Event) => void;
  children?: ReactNode;
}

export function MurmPopover({ trigger, contentAlign = "center", className, isOpen, onOpenChange, side = "bottom", modal, onOpenAutoFocus, onCloseAutoFocus, children }: MurmPopoverProps) {
  return (
    <Popover open={isOpen} onOpenChange={onOpenChange} modal={modal}>
      {isValidElement(trigger) ? <PopoverTrigger asChild>{trigger}</PopoverTrigger> : <PopoverTrigger>{trigger}</PopoverTrigger>}
      <PopoverContent align={contentAlign} side={side} className={className} onOpenAutoFocus={onOpenAutoFocus} onCloseAutoFocus={onCloseAutoFocus}>
        {children}
      </PopoverContent>
    </Popover>
  );
}

/** True when the children would draw something: not only empty or blank texts, false or null. */
export function hasVisibleContent(children: ReactNode): boolean {
  return Children.toArray(children).some((child) => (typeof child === "string" ? child.trim() !== "" : true));
}

export interface MurmTooltipProps {
  trigger: ReactElement;
  children?: ReactNode;
  contentClassName?: string;
  side?: Side;
  sideOffset?: number;
  isOpen?: boolean;
  delayDuration?: number;
  style?: CSSProperties;
}

function tooltipPosition(anchor: DOMRect, tip: DOMRect, side: Side, offset: number): { left: number; top: number } {
  switch (side) {
    case "bottom":
      return { left: anchor.left + anchor.width / 2 - tip.width / 2, top: anchor.bottom + offset };
    case "left":
      return { left: anchor.left - tip.width - offset, top: anchor.top + anchor.height / 2 - tip.height / 2 };
    case "right":
      return { left: anchor.right + offset, top: anchor.top + anchor.height / 2 - tip.height / 2 };
    default:
      return { left: anchor.left + anchor.width / 2 - tip.width / 2, top: anchor.top - tip.height - offset };
  }
}

export function MurmTooltip({ trigger, children, contentClassName, side = "top", sideOffset = 3, isOpen, delayDuration = 0, style }: MurmTooltipProps) {
  const [hovered, setHovered] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const visible = hasVisibleContent(children);
  const open = visible && (isOpen ?? hovered);

  useEffect(() => () => clearTimeout(timer.current), []);
  useLayoutEffect(() => {
    if (!open || !anchor.current || !tip.current) return setPosition(null);
    const at = tooltipPosition(anchor.current.getBoundingClientRect(), tip.current.getBoundingClientRect(), side, sideOffset);
    const width = document.documentElement.clientWidth;
    setPosition({ left: Math.max(4, Math.min(at.left, width - tip.current.offsetWidth - 4)), top: Math.max(4, at.top) });
  }, [open, side, sideOffset]);

  if (!visible) return trigger;
  const show = () => {
    clearTimeout(timer.current);
    if (delayDuration > 0) timer.current = setTimeout(() => setHovered(true), delayDuration);
    else setHovered(true);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setHovered(false);
  };
  return (
    <>
      <span ref={anchor} className="murm-tooltip-anchor" onMouseEnter={show} onMouseLeave={hide} onFocus={show} onBlur={hide}>
        {trigger}
      </span>
      {open &&
        createPortal(
          <div
            ref={tip}
            role="tooltip"
            data-side={side}
            className={cn("murm-tooltip", contentClassName)}
            style={{ ...style, position: "fixed", left: position?.left ?? 0, top: position?.top ?? 0, visibility: position ? "visible" : "hidden" }}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
