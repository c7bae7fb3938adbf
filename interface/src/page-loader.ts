// Chooses the page module of "index.html" from the query key "page" and loads it.

export type PageModuleLoaders = Record<string, () => Promise<unknown>>;

export const DEFAULT_PAGE = "main";

export function pageKeyFrom(search: string): string {
  // An empty value counts as no key, so "?page=" opens the main page as well.
  return new URLSearchParams(search).get("page") || DEFAULT_PAGE;
}

export function modulePathFor(page: string): string {
  return `./modules/${page}.tsx`;
}

/**
 * Loads the page module named by `search` from `loaders` (keys as made by
 * `modulePathFor`). An unknown name writes the console error and shows nothing.
 * Resolves to whether a module was loaded; rejects when the module itself fails to load.
 */
export async function loadPage(search: string, loaders: PageModuleLoaders): Promise<boolean> {
  const modulePath = modulePathFor(pageKeyFrom(search));
  const load = Object.hasOwn(loaders, modulePath) ? loaders[modulePath] : undefined;
  if (!load) {
    console.error(`Page module not found: ${modulePath}`);
    return false;
  }
  const module = (await load()) as { default?: unknown } | null | undefined;
  if (typeof module?.default === "function") {
    (module.default as () => unknown)();
  }
  return true;
}
