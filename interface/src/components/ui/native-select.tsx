import { forwardRef, type OptgroupHTMLAttributes, type OptionHTMLAttributes, type SelectHTMLAttributes } from "react";
import { cn } from "../../lib/cn";
import { ChevronDownIcon } from "../icons";

export interface NativeSelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "size"> {
  size?: "default" | "sm";
}

export const NativeSelect = forwardRef<HTMLSelectElement, NativeSelectProps>(function NativeSelect(
  { size = "default", className, children, ...rest },
  ref,
) {
  return (
    <span className={cn("native-select", `native-select-size--${size}`, className)}>
      <select ref={ref} {...rest}>
        {children}
      </select>
      <ChevronDownIcon className="native-select-chevron" size={size === "sm" ? 12 : 14} />
    </span>
  );
});

export function NativeSelectOption(props: OptionHTMLAttributes<HTMLOptionElement>) {
  return <option {...props} />;
}

export function NativeSelectOptGroup(props: OptgroupHTMLAttributes<HTMLOptGroupElement>) {
  return <optgroup {...props} />;
}
