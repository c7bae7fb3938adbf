// One line of text that scrolls sideways when it does not fit: two copies 40 px apart,
// 0.5 px a frame, a 5 s pause at the end of each loop; faded edges while it overflows.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export const MARQUEE_GAP = 40;
export const MARQUEE_SPEED = 0.5;
export const MARQUEE_PAUSE_MS = 5000;
export const MARQUEE_FADE = 20;
export const MARQUEE_NEAR_END = 24;

export interface MarqueeTextProps {
  text: string;
  className?: string;
  onOverflowChange?: (overflowing: boolean) => void;
  disableAnimation?: boolean;
}

function fadeMask(left: boolean, right: boolean): string | undefined {
  if (!left && !right) return undefined;
  const start = left ? `transparent 0, black ${MARQUEE_FADE}px` : "black 0";
  const end = right ? `black calc(100% - ${MARQUEE_FADE}px), transparent 100%` : "black 100%";
  return `linear-gradient(to right, ${start}, ${end})`;
}

export function MarqueeText({ text, className, onOverflowChange, disableAnimation = false }: MarqueeTextProps) {
  const container = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLSpanElement>(null);
  const [widths, setWidths] = useState({ text: 0, container: 0 });
  const [offset, setOffset] = useState(0);
  const overflowing = widths.text > widths.container;
  const scrolling = overflowing && !disableAnimation;
  const reported = useRef<boolean | null>(null);

  useLayoutEffect(() => {
    const update = () =>
      setWidths({ text: measure.current?.scrollWidth ?? 0, container: container.current?.clientWidth ?? 0 });
    update();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    if (container.current) observer?.observe(container.current);
    if (measure.current) observer?.observe(measure.current);
    window.addEventListener("resize", update);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [text]);

  useEffect(() => {
    if (reported.current === overflowing) return;
    reported.current = overflowing;
    onOverflowChange?.(overflowing);
  }, [overflowing, onOverflowChange]);

  useEffect(() => {
    setOffset(0);
    if (!scrolling) return;
    const end = widths.text + MARQUEE_GAP;
    let frame = 0;
    let pause: ReturnType<typeof setTimeout> | undefined;
    let position = 0;
    const step = () => {
      position = Math.min(position + MARQUEE_SPEED, end);
      setOffset(position);
      if (position >= end) {
        pause = setTimeout(() => {
          position = 0;
          setOffset(0);
          frame = requestAnimationFrame(step);
        }, MARQUEE_PAUSE_MS);
        return;
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(pause);
    };
  }, [scrolling, widths.text]);

  const moving = scrolling && offset > 0 && offset < widths.text + MARQUEE_GAP - MARQUEE_NEAR_END;
  const mask = scrolling ? fadeMask(moving, true) : fadeMask(false, overflowing);
  return (
    <div
      ref={container}
      className={className}
      data-overflowing={overflowing || undefined}
      style={{ overflow: "hidden", whiteSpace: "nowrap", maskImage: mask, WebkitMaskImage: mask }}
    >
      <span style={{ display: "inline-flex", gap: MARQUEE_GAP, transform: `translateX(${-offset}px)` }}>
        <span ref={measure}>{text}</span>
        {scrolling && <span aria-hidden="true">{text}</span>}
      </span>
    </div>
  );
}
