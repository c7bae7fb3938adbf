// Whether the tray pop-up menu is open over the search window (it must not hide then).
let open = false;

export function setPopupMenuOpen(value: boolean): void {
  open = value;
}

export function isPopupMenuOpen(): boolean {
  return open;
}
