// Shared by the popover and the dropdown menu: open state (controlled or not) and closing on
// a press outside or Escape.
import { useCallback, useEffect, useState, type RefObject } from "react";

export type Side = "top" | "right" | "bottom" | "left";
export type Align = "start" | "center" | "end";

export function useOpenState(open: boolean | undefined, onOpenChange: ((open: boolean) => void) | undefined, defaultOpen = false) {
  const [own, setOwn] = useState(defaultOpen);
  const isOpen = open ?? own;
  const setOpen = useCallback(
    (next: boolean) => {
      if (open === undefined) setOwn(next);
      onOpenChange?.(next);
    },
    [open, onOpenChange],
  );
  return [isOpen, setOpen] as const;
}

export function useDismiss(root: RefObject<HTMLElement | null>, isOpen: boolean, close: () => void) {
  useEffect(() => {
    if (!isOpen) return;
    const onPointer = (event: PointerEvent | MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [root, isOpen, close]);
}

/** Style of content placed next to its trigger (inside a relatively positioned root). */
export function placement(side: Side, align: Align, offset: number): React.CSSProperties {
  const style: React.CSSProperties = { position: "absolute", zIndex: 60 };
  const vertical = side === "top" || side === "bottom";
  if (side === "bottom") style.top = `calc(100% + ${offset}px)`;
  if (side === "top") style.bottom = `calc(100% + ${offset}px)`;
  if (side === "right") style.left = `calc(100% + ${offset}px)`;
  if (side === "left") style.right = `calc(100% + ${offset}px)`;
  if (vertical) {
    if (align === "start") style.left = 0;
    else if (align === "end") style.right = 0;
    else {
      style.left = "50%";
      style.transform = "translateX(-50%)";
    }
  } else if (align === "start") style.top = 0;
  else if (align === "end") style.bottom = 0;
  else {
    style.top = "50%";
    style.transform = "translateY(-50%)";
  }
  return style;
}
