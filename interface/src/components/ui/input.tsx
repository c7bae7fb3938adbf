import { forwardRef, type InputHTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  variant?: "default" | "ghost";
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ variant = "default", className, ...rest }, ref) {
  return <input ref={ref} className={cn("input", `input-variant--${variant}`, className)} {...rest} />;
});
