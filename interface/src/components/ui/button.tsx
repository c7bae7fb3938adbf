import { cloneElement, forwardRef, isValidElement, type ButtonHTMLAttributes, type ReactElement } from "react";
import { cn } from "../../lib/cn";

export type ButtonVariant = "default" | "secondary" | "primary-artifact" | "outline" | "ghost" | "destructive" | "link" | "toolbar";
export type ButtonSize = "default" | "sm" | "lg" | "icon" | "chip";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Narrower side padding for a button that holds only an icon (sizes "sm" and "default"). */
  iconOnly?: boolean;
  /** Render the single child (a link, say) in the button's place, with the button's classes. */
  asChild?: boolean;
}

export function buttonClasses({ variant = "default", size = "default", iconOnly = false }: Pick<ButtonProps, "variant" | "size" | "iconOnly"> = {}) {
  return cn("btn", `btn-variant--${variant}`, `btn-size--${size}`, iconOnly && (size === "sm" || size === "default") && "btn-icon--only");
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant, size, iconOnly, asChild = false, className, type, children, ...rest },
  ref,
) {
  const classes = cn(buttonClasses({ variant, size, iconOnly }), className);
  if (asChild && isValidElement(children)) {
    const child = children as ReactElement<{ className?: string }>;
    return cloneElement(child, { ...rest, className: cn(classes, child.props.className) } as Record<string, unknown>);
  }
  return (
    <button ref={ref} type={type ?? "button"} className={classes} {...rest}>
      {children}
    </button>
  );
});
