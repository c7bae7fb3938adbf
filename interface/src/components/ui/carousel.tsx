import { Children, createContext, useContext, useEffect, useState, type HTMLAttributes, type ReactNode } from "react";
import { cn } from "../../lib/cn";
import { ChevronLeftIcon, ChevronRightIcon } from "../icons";
import { Button } from "./button";

type Orientation = "horizontal" | "vertical";

interface CarouselContextValue {
  index: number;
  count: number;
  setCount: (count: number) => void;
  scrollTo: (index: number) => void;
  orientation: Orientation;
}

const CarouselContext = createContext<CarouselContextValue | null>(null);

function useCarousel(): CarouselContextValue {
  const value = useContext(CarouselContext);
  if (!value) throw new Error("Carousel parts must be inside a Carousel");
  return value;
}

export interface CarouselProps extends Omit<HTMLAttributes<HTMLElement>, "onChange"> {
  orientation?: Orientation;
  /** The shown slide when the caller keeps it; else the carousel keeps its own. */
  index?: number;
  onIndexChange?: (index: number) => void;
  children: ReactNode;
}

export function Carousel({ orientation = "horizontal", index, onIndexChange, className, children, onKeyDown, ...rest }: CarouselProps) {
  const [own, setOwn] = useState(0);
  const [count, setCount] = useState(0);
  const wanted = index ?? own;
  const current = Math.max(0, Math.min(wanted, count - 1));
  const scrollTo = (next: number) => {
    const clamped = Math.max(0, Math.min(next, count - 1));
    if (index === undefined) setOwn(clamped);
    onIndexChange?.(clamped);
  };
  return (
    <CarouselContext.Provider value={{ index: current, count, setCount, scrollTo, orientation }}>
      <section
        aria-roledescription="carousel"
        data-orientation={orientation}
        className={cn("carousel", className)}
        onKeyDown={(event) => {
          onKeyDown?.(event);
          if (event.defaultPrevented) return;
          if (event.key === "ArrowLeft") {
            event.preventDefault();
            scrollTo(current - 1);
          } else if (event.key === "ArrowRight") {
            event.preventDefault();
            scrollTo(current + 1);
          }
        }}
        {...rest}
      >
        {children}
      </section>
    </CarouselContext.Provider>
  );
}

export function CarouselContent({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  const { index, setCount, orientation } = useCarousel();
  const count = Children.count(children);
  useEffect(() => setCount(count), [count, setCount]);
  const shift = orientation === "horizontal" ? `translateX(-${index * 100}%)` : `translateY(-${index * 100}%)`;
  return (
    <div className="carousel-viewport">
      <div className={cn("carousel-track", className)} style={{ transform: shift }} {...rest}>
        {children}
      </div>
    </div>
  );
}

export function CarouselItem({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div role="group" aria-roledescription="slide" className={cn("carousel-item", className)} {...rest} />;
}

export function CarouselPrevious({ className }: { className?: string }) {
  const { index, scrollTo } = useCarousel();
  return (
    <Button variant="outline" size="icon" className={cn("carousel-previous", className)} disabled={index <= 0} onClick={() => scrollTo(index - 1)}>
      <ChevronLeftIcon size={14} />
      <span className="sr-only">Previous slide</span>
    </Button>
  );
}

export function CarouselNext({ className }: { className?: string }) {
  const { index, count, scrollTo } = useCarousel();
  return (
    <Button variant="outline" size="icon" className={cn("carousel-next", className)} disabled={index >= count - 1} onClick={() => scrollTo(index + 1)}>
      <ChevronRightIcon size={14} />
      <span className="sr-only">Next slide</span>
    </Button>
  );
}
