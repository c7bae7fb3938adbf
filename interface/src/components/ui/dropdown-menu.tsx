import { cloneElement, createContext, isValidElement, useContext, useRef, useState, type HTMLAttributes, type ReactElement, type ReactNode } from "react";
import { cn } from "../../lib/cn";
import { CheckmarkIcon, ChevronRightIcon } from "../icons";
import { placement, useDismiss, useOpenState, type Align, type Side } from "./floating";

interface MenuContextValue {
  isOpen: boolean;
  setOpen: (open: boolean) => void;
}

const MenuContext = createContext<MenuContextValue | null>(null);

function useMenu(): MenuContextValue {
  const value = useContext(MenuContext);
  if (!value) throw new Error("Dropdown menu parts must be inside a DropdownMenu");
  return value;
}

export interface DropdownMenuProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  modal?: boolean;
  className?: string;
  children: ReactNode;
}

export function DropdownMenu({ open, defaultOpen, onOpenChange, className, children }: DropdownMenuProps) {
  const [isOpen, setOpen] = useOpenState(open, onOpenChange, defaultOpen);
  const root = useRef<HTMLSpanElement>(null);
  useDismiss(root, isOpen, () => setOpen(false));
  return (
    <MenuContext.Provider value={{ isOpen, setOpen }}>
      <span ref={root} className={cn("dropdown-root", className)} data-state={isOpen ? "open" : "closed"}>
        {children}
      </span>
    </MenuContext.Provider>
  );
}

export function DropdownMenuTrigger({
  asChild = false,
  className,
  children,
  disabled,
  ...rest
}: HTMLAttributes<HTMLButtonElement> & { asChild?: boolean; disabled?: boolean }) {
  const { isOpen, setOpen } = useMenu();
  const props = { "aria-haspopup": "menu" as const, "aria-expanded": isOpen, "data-state": isOpen ? "open" : "closed" };
  if (asChild && isValidElement(children)) {
    const child = children as ReactElement<{ onClick?: (e: React.MouseEvent) => void; disabled?: boolean }>;
    return cloneElement(child, {
      ...props,
      onClick: (event: React.MouseEvent) => {
        child.props.onClick?.(event);
        if (!event.defaultPrevented && !child.props.disabled) setOpen(!isOpen);
      },
    } as Record<string, unknown>);
  }
  return (
    <button
      type="button"
      className={className}
      disabled={disabled}
      {...rest}
      {...props}
      onClick={(event) => {
        rest.onClick?.(event);
        if (!event.defaultPrevented) setOpen(!isOpen);
      }}
    >
      {children}
    </button>
  );
}

export function DropdownMenuPortal({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

export function DropdownMenuContent({
  side = "bottom",
  align = "end",
  sideOffset = 4,
  className,
  style,
  children,
  ...rest
}: HTMLAttributes<HTMLDivElement> & { side?: Side; align?: Align; sideOffset?: number }) {
  const { isOpen } = useMenu();
  if (!isOpen) return null;
  return (
    <div
      role="menu"
      data-side={side}
      data-align={align}
      className={cn("dropdown-content", className)}
      style={{ ...placement(side, align, sideOffset), ...style }}
      {...rest}
    >
      {children}
    </div>
  );
}

export function DropdownMenuGroup({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div role="group" className={className} {...rest} />;
}

interface ItemProps extends Omit<HTMLAttributes<HTMLDivElement>, "onSelect"> {
  variant?: "default" | "destructive";
  disabled?: boolean;
  inset?: boolean;
  /** Called when the item is chosen; the menu then closes unless the event's default is prevented. */
  onSelect?: (event: Event) => void;
}

function useChoose(onSelect: ItemProps["onSelect"], disabled: boolean | undefined) {
  const { setOpen } = useMenu();
  return (event: React.MouseEvent | React.KeyboardEvent) => {
    if (disabled) return;
    const chosen = new Event("menu.select", { cancelable: true });
    onSelect?.(chosen);
    if (!chosen.defaultPrevented) setOpen(false);
    event.stopPropagation();
  };
}

function itemClasses(variant: ItemProps["variant"], inset: boolean | undefined, className: string | undefined) {
  return cn("dropdown-item", `dropdown-item-variant--${variant ?? "default"}`, inset && "dropdown-item--inset", className);
}

function onEnterOrSpace(choose: (event: React.KeyboardEvent) => void) {
  return (event: React.KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(event);
    }
  };
}

export function DropdownMenuItem({ variant, disabled, inset, onSelect, className, children, ...rest }: ItemProps) {
  const choose = useChoose(onSelect, disabled);
  return (
    <div
      role="menuitem"
      tabIndex={disabled ? undefined : -1}
      aria-disabled={disabled || undefined}
      className={itemClasses(variant, inset, className)}
      onClick={choose}
      onKeyDown={onEnterOrSpace(choose)}
      {...rest}
    >
      {children}
    </div>
  );
}

export function DropdownMenuCheckboxItem({
  checked = false,
  onCheckedChange,
  disabled,
  className,
  children,
  ...rest
}: Omit<ItemProps, "onSelect" | "variant"> & { checked?: boolean; onCheckedChange?: (checked: boolean) => void }) {
  const choose = useChoose(() => onCheckedChange?.(!checked), disabled);
  return (
    <div
      role="menuitemcheckbox"
      aria-checked={checked}
      tabIndex={-1}
      aria-disabled={disabled || undefined}
      className={cn(itemClasses("default", true, className))}
      onClick={choose}
      onKeyDown={onEnterOrSpace(choose)}
      {...rest}
    >
      <span className="dropdown-item-indicator">{checked && <CheckmarkIcon size={12} />}</span>
      {children}
    </div>
  );
}

const RadioContext = createContext<{ value?: string; onValueChange?: (value: string) => void }>({});

export function DropdownMenuRadioGroup({
  value,
  onValueChange,
  children,
  ...rest
}: Omit<HTMLAttributes<HTMLDivElement>, "onChange"> & { value?: string; onValueChange?: (value: string) => void }) {
  return (
    <RadioContext.Provider value={{ value, onValueChange }}>
      <div role="group" {...rest}>
        {children}
      </div>
    </RadioContext.Provider>
  );
}

export function DropdownMenuRadioItem({ value, disabled, className, children, ...rest }: Omit<ItemProps, "onSelect" | "variant"> & { value: string }) {
  const group = useContext(RadioContext);
  const checked = group.value === value;
  const choose = useChoose(() => group.onValueChange?.(value), disabled);
  return (
    <div
      role="menuitemradio"
      aria-checked={checked}
      tabIndex={-1}
      aria-disabled={disabled || undefined}
      className={itemClasses("default", true, className)}
      onClick={choose}
      onKeyDown={onEnterOrSpace(choose)}
      {...rest}
    >
      <span className="dropdown-item-indicator">{checked && <span className="dropdown-radio-dot" />}</span>
      {children}
    </div>
  );
}

export function DropdownMenuLabel({ inset, className, ...rest }: HTMLAttributes<HTMLDivElement> & { inset?: boolean }) {
  return <div className={cn("dropdown-label", inset && "dropdown-item--inset", className)} {...rest} />;
}

export function DropdownMenuSeparator({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div role="separator" className={cn("dropdown-separator", className)} {...rest} />;
}

export function DropdownMenuShortcut({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return <span className={cn("dropdown-shortcut", className)} {...rest} />;
}

const SubContext = createContext<{ isOpen: boolean; setOpen: (open: boolean) => void } | null>(null);

export function DropdownMenuSub({ children }: { children: ReactNode }) {
  const [isOpen, setOpen] = useState(false);
  return (
    <SubContext.Provider value={{ isOpen, setOpen }}>
      <div className="dropdown-sub" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
        {children}
      </div>
    </SubContext.Provider>
  );
}

export function DropdownMenuSubTrigger({ inset, className, children, ...rest }: HTMLAttributes<HTMLDivElement> & { inset?: boolean }) {
  const sub = useContext(SubContext);
  return (
    <div
      role="menuitem"
      aria-haspopup="menu"
      aria-expanded={sub?.isOpen ?? false}
      tabIndex={-1}
      className={itemClasses("default", inset, className)}
      onClick={() => sub?.setOpen(!sub.isOpen)}
      {...rest}
    >
      {children}
      <ChevronRightIcon className="dropdown-sub-chevron" size={12} />
    </div>
  );
}

export function DropdownMenuSubContent({ className, style, ...rest }: HTMLAttributes<HTMLDivElement>) {
  const sub = useContext(SubContext);
  if (!sub?.isOpen) return null;
  return <div role="menu" className={cn("dropdown-content", className)} style={{ ...placement("right", "start", 4), ...style }} {...rest} />;
}
