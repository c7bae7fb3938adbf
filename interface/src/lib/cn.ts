// Joins class lists. Modifier classes are written "{group}--{value}" (e.g. "btn-size--sm"):
// of two in the same group the later one wins, so a caller's className overrides a default.
export type ClassValue = string | number | null | undefined | false | ClassValue[] | Record<string, unknown>;

function collect(value: ClassValue, into: string[]): void {
  if (value === null || value === undefined || value === false || value === "") return;
  if (typeof value === "string" || typeof value === "number") {
    for (const name of String(value).split(/\s+/)) if (name) into.push(name);
  } else if (Array.isArray(value)) {
    for (const item of value) collect(item, into);
  } else {
    for (const [name, on] of Object.entries(value)) if (on) collect(name, into);
  }
}

export function cn(...classLists: ClassValue[]): string {
  const names: string[] = [];
  collect(classLists, names);
  const result: string[] = [];
  const groupAt = new Map<string, number>();
  for (const name of names) {
    const cut = name.indexOf("--");
    const group = cut > 0 ? name.slice(0, cut) : undefined;
    if (group !== undefined && groupAt.has(group)) {
      result[groupAt.get(group)!] = "";
    }
    if (result.includes(name)) continue;
    if (group !== undefined) groupAt.set(group, result.length);
    result.push(name);
  }
  return result.filter((name) => name !== "").join(" ");
}
