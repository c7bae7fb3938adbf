import { forwardRef, type HTMLAttributes } from "react";
import { cn } from "../../lib/cn";

/** A scroll container with the thin bar of the theme; the bar itself is drawn by the style sheet. */
export const ScrollArea = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement> & { orientation?: "vertical" | "horizontal" | "both" }>(
  function ScrollArea({ orientation = "vertical", className, children, ...rest }, ref) {
    return (
      <div ref={ref} className={cn("scroll-area", `scroll-area-orientation--${orientation}`, className)} {...rest}>
        {children}
      </div>
    );
  },
);

/** Kept for the component set's shape: the bar's look comes with ScrollArea. */
export function ScrollBar(_props: { orientation?: "vertical" | "horizontal" }) {
  return null;
}
