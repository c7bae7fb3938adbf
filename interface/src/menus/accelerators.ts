// Menu accelerators by operating system: the page's data-os "mac" takes the Command forms,
// anything else the Ctrl ones.
export type MenuOs = "mac" | "win";

export function menuOs(): MenuOs {
  return document.documentElement.getAttribute("data-os") === "mac" ? "mac" : "win";
}

export function accelerators(os: MenuOs = menuOs()) {
  const mod = os === "mac" ? "Command" : "Ctrl";
  return {
    quit: `${mod}+Q`,
    capture: `${mod}+Shift+N`,
    search: `${mod}+Shift+F`,
    close: `${mod}+W`,
    minimize: `${mod}+M`,
  };
}
