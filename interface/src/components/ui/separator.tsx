import type { HTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export function Separator({
  orientation = "horizontal",
  decorative = true,
  className,
  ...rest
}: HTMLAttributes<HTMLDivElement> & { orientation?: "horizontal" | "vertical"; decorative?: boolean }) {
  return (
    <div
      role={decorative ? "none" : "separator"}
      aria-orientation={decorative ? undefined : orientation}
      data-orientation={orientation}
      className={cn("separator", `separator-orientation--${orientation}`, className)}
      {...rest}
    />
  );
}
