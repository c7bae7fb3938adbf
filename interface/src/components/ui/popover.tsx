import { cloneElement, createContext, isValidElement, useContext, useEffect, useRef, type HTMLAttributes, type ReactElement, type ReactNode } from "react";
import { cn } from "../../lib/cn";
import { placement, useDismiss, useOpenState, type Align, type Side } from "./floating";

interface PopoverContextValue {
  isOpen: boolean;
  setOpen: (open: boolean) => void;
  modal: boolean;
}

const PopoverContext = createContext<PopoverContextValue | null>(null);

function usePopover(): PopoverContextValue {
  const value = useContext(PopoverContext);
  if (!value) throw new Error("Popover parts must be inside a Popover");
  return value;
}

export function Popover({
  open,
  defaultOpen,
  onOpenChange,
  modal = false,
  className,
  children,
}: {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  modal?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const [isOpen, setOpen] = useOpenState(open, onOpenChange, defaultOpen);
  const root = useRef<HTMLSpanElement>(null);
  useDismiss(root, isOpen, () => setOpen(false));
  return (
    <PopoverContext.Provider value={{ isOpen, setOpen, modal }}>
      <span ref={root} className={cn("popover-root", className)} data-state={isOpen ? "open" : "closed"}>
        {children}
      </span>
    </PopoverContext.Provider>
  );
}

/** Toggles the popover; with `asChild` the single child element is the trigger. */
export function PopoverTrigger({ asChild = false, children, ...rest }: HTMLAttributes<HTMLButtonElement> & { asChild?: boolean; disabled?: boolean }) {
  const { isOpen, setOpen } = usePopover();
  const props = {
    "aria-haspopup": "dialog" as const,
    "aria-expanded": isOpen,
    "data-state": isOpen ? "open" : "closed",
    onClick: (event: React.MouseEvent) => {
      (rest.onClick as ((e: React.MouseEvent) => void) | undefined)?.(event);
      if (!event.defaultPrevented) setOpen(!isOpen);
    },
  };
  if (asChild && isValidElement(children)) {
    const child = children as ReactElement<{ onClick?: (e: React.MouseEvent) => void }>;
    return cloneElement(child, {
      ...props,
      onClick: (event: React.MouseEvent) => {
        child.props.onClick?.(event);
        if (!event.defaultPrevented) setOpen(!isOpen);
      },
    } as Record<string, unknown>);
  }
  return (
    <button type="button" {...rest} {...props}>
      {children}
    </button>
  );
}

/** Marks where the content is placed from; the popover's root already is the anchor. */
export function PopoverAnchor({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

export function PopoverContent({
  side = "bottom",
  align = "center",
  sideOffset = 4,
  className,
  style,
  onOpenAutoFocus,
  onCloseAutoFocus,
  children,
  ...rest
}: HTMLAttributes<HTMLDivElement> & {
  side?: Side;
  align?: Align;
  sideOffset?: number;
  onOpenAutoFocus?: (event: Event) => void;
  onCloseAutoFocus?: (event: Event) => void;
}) {
  const { isOpen } = usePopover();
  const content = useRef<HTMLDivElement>(null);
  const focusHandlers = useRef({ onOpenAutoFocus, onCloseAutoFocus });
  focusHandlers.current = { onOpenAutoFocus, onCloseAutoFocus };
  useEffect(() => {
    if (!isOpen) return;
    const opened = new Event("popover.open", { cancelable: true });
    focusHandlers.current.onOpenAutoFocus?.(opened);
    if (!opened.defaultPrevented) content.current?.focus({ preventScroll: true });
    return () => focusHandlers.current.onCloseAutoFocus?.(new Event("popover.close", { cancelable: true }));
  }, [isOpen]);
  if (!isOpen) return null;
  return (
    <div
      ref={content}
      role="dialog"
      tabIndex={-1}
      data-side={side}
      data-align={align}
      className={cn("popover-content", className)}
      style={{ ...placement(side, align, sideOffset), ...style }}
      {...rest}
    >
      {children}
    </div>
  );
}
