// The relative imports among the interface's source files, and the checks run on them: floors
// (a file imports only from its own floor and those below) and circles (of files, and of the
// top-level folders of src/).
import { readdir, readFile, stat } from "node:fs/promises";
import { dirname, join, relative, resolve } from "node:path";

export interface Import {
  from: string; // a file, relative to the source root
  to: string; // the imported file (or the path as written, when no file answers it)
}

const IMPORT = /(?:\bfrom|\bimport)\s*\(?\s*"(\.[^"]*)"/g;
const SOURCE = /\.tsx?$/;

async function isFile(path: string): Promise<boolean> {
  return (await stat(path).catch(() => null))?.isFile() ?? false;
}

async function resolveImport(root: string, file: string, specifier: string): Promise<string> {
  const base = resolve(root, dirname(file), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (await isFile(candidate)) return relative(root, candidate);
  }
  return relative(root, base);
}

export async function importGraph(root: string): Promise<{ files: string[]; imports: Import[] }> {
  const entries = await readdir(root, { recursive: true, withFileTypes: true });
  const files = entries.filter((e) => e.isFile() && SOURCE.test(e.name)).map((e) => relative(root, join(e.parentPath, e.name)));
  const imports: Import[] = [];
  for (const file of files.sort()) {
    const text = await readFile(join(root, file), "utf8");
    for (const [, specifier] of text.matchAll(IMPORT)) imports.push({ from: file, to: await resolveImport(root, file, specifier) });
  }
  return { files, imports };
}

/** The top-level entry of src/ that holds a path: its folder, or the file itself. */
export function topOf(path: string): string {
  return path.split("/")[0];
}

/** Each import that climbs above its file's floor, and each entry of src/ on no floor. */
export function floorBreaches(graph: { files: string[]; imports: Import[] }, floors: string[][]): string[] {
  const floorOf = (path: string) => floors.findIndex((floor) => floor.includes(topOf(path)));
  const breaches = [...new Set(graph.files.map(topOf))].filter((top) => floorOf(top) < 0).map((top) => `${top} stands on no floor`);
  for (const { from, to } of graph.imports) {
    if (floorOf(from) >= 0 && floorOf(to) > floorOf(from)) breaches.push(`${from} -> ${to}`);
  }
  return breaches;
}

// Circles of a directed graph, one per strongly connected component of more than one node (or a
// node that reaches itself), each as its nodes in order, sorted.
function circles(edges: Array<[string, string]>): string[][] {
  const next = new Map<string, Set<string>>();
  for (const [a, b] of edges) {
    if (!next.has(a)) next.set(a, new Set());
    if (!next.has(b)) next.set(b, new Set());
    next.get(a)!.add(b);
  }
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    for (const to of next.get(node)!) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (stack.includes(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || next.get(node)!.has(node)) found.push(component.sort());
  };
  for (const node of [...next.keys()].sort()) if (!index.has(node)) visit(node);
  return found.sort((a, b) => a[0].localeCompare(b[0]));
}

/** Files that import each other, directly or around a circle. */
export function fileCircles(graph: { imports: Import[] }): string[][] {
  return circles(graph.imports.filter(({ to }) => SOURCE.test(to)).map(({ from, to }) => [from, to]));
}

/** Top-level folders of src/ that import each other, directly or around a circle. */
export function folderCircles(graph: { imports: Import[] }): string[][] {
  return circles(graph.imports.filter(({ from, to }) => topOf(from) !== topOf(to)).map(({ from, to }) => [topOf(from), topOf(to)]));
}
