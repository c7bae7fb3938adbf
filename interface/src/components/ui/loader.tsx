import { cn } from "../../lib/cn";

/** A spinning ring, 14 pixels unless told otherwise. */
export function Loader({ title, size = 14, className }: { title?: string; size?: number; className?: string }) {
  return (
    <span role="status" aria-label={title ?? "Loading"} title={title} className={cn("loader", className)} style={{ width: size, height: size }} />
  );
}
