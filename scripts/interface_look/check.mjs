// Checks the interface's pages against the built interface: every class name a page writes
// (className-like attributes, cn(...) arguments) has a rule in the built style sheets, and every
// asset a page names by path exists among the built files.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ASSET = /\.(svg|png|jpe?g|gif|webp|ico|avif)$/i;

function files(dir, accept) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "node_modules" ? [] : files(path, accept);
    return accept(path) ? [path] : [];
  });
}

/** Class names of every selector in a style sheet. */
export function cssClasses(css) {
  const classes = new Set();
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "").replace(/url\([^)]*\)/g, "").replace(/"[^"]*"|'[^']*'/g, '""');
  // Selectors are what precede a "{"; declarations hold no class names.
  for (const [, selectors] of text.matchAll(/([^{};]+)\{/g)) {
    if (selectors.trim().startsWith("@")) continue;
    for (const [, name] of selectors.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) classes.add(name);
  }
  return classes;
}

/** Paths of the assets a style sheet loads with url(...). */
export function cssAssets(css) {
  return [...css.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => m[1]).filter((u) => ASSET.test(u) && isLocal(u));
}

function isLocal(path) {
  return !/^[a-z][a-z0-9+.-]*:/i.test(path) && !path.startsWith("//");
}

/**
 * Class names and asset paths a TypeScript source writes: `{ classes: [{name, line}], assets: [{path, line}] }`.
 * Only the values a class expression can take count (not the conditions that choose among them).
 */
export function sourceUses(ts, fileName, text) {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const classes = [];
  const assets = [];
  const line = (node) => source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
  const addWords = (words, node) => {
    for (const name of words.split(/\s+/)) if (name) classes.push({ name, line: line(node) });
  };

  // The strings a class expression can evaluate to.
  const classValues = (node) => {
    if (!node) return;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return addWords(node.text, node);
    if (ts.isTemplateExpression(node)) {
      // A word glued to a substitution ("card-${kind}") is only part of a name.
      const parts = [node.head, ...node.templateSpans.map((span) => span.literal)];
      parts.forEach((part, i) => {
        const words = part.text.split(/\s+/);
        if (i > 0) words.shift();
        if (i < parts.length - 1) words.pop();
        addWords(words.join(" "), node);
      });
      // A substitution is a whole class only where nothing is glued to it on either side.
      return node.templateSpans.forEach((span, i) => {
        const before = i === 0 ? node.head.text : node.templateSpans[i - 1].literal.text;
        if (/(^|\s)$/.test(before) && /^(\s|$)/.test(span.literal.text)) classValues(span.expression);
      });
    }
    if (ts.isParenthesizedExpression(node) || ts.isJsxExpression(node)) return classValues(node.expression);
    if (ts.isConditionalExpression(node)) return [node.whenTrue, node.whenFalse].forEach(classValues);
    if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.AmpersandAmpersandToken) return classValues(node.right);
      if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.PlusToken)
        return [node.left, node.right].forEach(classValues);
      return;
    }
    if (ts.isArrayLiteralExpression(node)) return node.elements.forEach(classValues);
    if (ts.isObjectLiteralExpression(node)) {
      for (const property of node.properties) {
        if (ts.isPropertyAssignment(property) && (ts.isStringLiteral(property.name) || ts.isIdentifier(property.name)))
          addWords(property.name.text, property);
      }
      return;
    }
    if (isCnCall(node)) return node.arguments.forEach(classValues);
  };
  const isCnCall = (node) => ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "cn";

  const visit = (node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (ts.isJsxAttribute(node) && /className$/i.test(node.name.getText(source))) {
      classValues(node.initializer);
      return;
    }
    if (isCnCall(node)) {
      node.arguments.forEach(classValues);
      return;
    }
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && ASSET.test(node.text) && isLocal(node.text)) {
      assets.push({ path: node.text, line: line(node) });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { classes, assets };
}

/** Asset paths an HTML page loads (src, href). */
export function htmlAssets(html) {
  return [...html.matchAll(/\b(?:src|href)\s*=\s*["']([^"']+)["']/g)].map((m) => m[1]).filter((u) => ASSET.test(u) && isLocal(u));
}

function assetExists(dist, path) {
  const clean = path.split(/[?#]/)[0].replace(/^\.?\//, "");
  return existsSync(join(dist, clean));
}

/**
 * Checks the interface at `root` (with `src/` and HTML pages) against its build in `dist`.
 * Returns `{ unstyled: [{name, where}], missing: [{path, where}] }`; `where` lists "file:line".
 */
export function check(ts, root, dist) {
  const styled = new Set();
  for (const path of files(dist, (p) => extname(p) === ".css")) for (const name of cssClasses(readFileSync(path, "utf8"))) styled.add(name);
  for (const path of files(dist, (p) => extname(p) === ".html")) {
    for (const [, css] of readFileSync(path, "utf8").matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)) for (const name of cssClasses(css)) styled.add(name);
  }

  const unstyled = new Map();
  const missing = new Map();
  const note = (map, key, where) => map.set(key, [...(map.get(key) ?? []), where]);
  for (const path of files(join(root, "src"), (p) => /\.(tsx?)$/.test(p) && !p.endsWith(".d.ts"))) {
    const name = relative(root, path);
    const { classes, assets } = sourceUses(ts, path, readFileSync(path, "utf8"));
    for (const use of classes) if (!styled.has(use.name)) note(unstyled, use.name, `${name}:${use.line}`);
    for (const use of assets) if (!assetExists(dist, use.path)) note(missing, use.path, `${name}:${use.line}`);
  }
  for (const path of files(join(root, "src"), (p) => extname(p) === ".css")) {
    for (const asset of cssAssets(readFileSync(path, "utf8"))) if (!assetExists(dist, asset)) note(missing, asset, relative(root, path));
  }
  for (const path of readdirSync(root).filter((n) => n.endsWith(".html")).map((n) => join(root, n))) {
    for (const asset of htmlAssets(readFileSync(path, "utf8"))) if (!assetExists(dist, asset)) note(missing, asset, relative(root, path));
  }
  const list = (map, key) => [...map.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([k, where]) => ({ [key]: k, where }));
  return { unstyled: list(unstyled, "name"), missing: list(missing, "path") };
}

export function report({ unstyled, missing }) {
  const lines = [];
  if (unstyled.length) {
    lines.push(`${unstyled.length} class name(s) used without a CSS rule:`);
    for (const { name, where } of unstyled) lines.push(`  .${name}  (${where.join(", ")})`);
  }
  if (missing.length) {
    lines.push(`${missing.length} asset(s) referenced but not in the built interface:`);
    for (const { path, where } of missing) lines.push(`  ${path}  (${where.join(", ")})`);
  }
  return lines.join("\n");
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = resolve(process.argv[2] ?? join(fileURLToPath(import.meta.url), "../../../interface"));
  const dist = resolve(process.argv[3] ?? join(root, "dist"));
  if (!existsSync(join(dist, "index.html"))) {
    console.error(`check_interface_look: no built interface in ${dist} (run "npm run build" in ${root})`);
    process.exit(2);
  }
  const ts = createRequire(join(root, "package.json"))("typescript");
  const result = check(ts, root, dist);
  if (result.unstyled.length || result.missing.length) {
    console.error(`check_interface_look: ${relative(process.cwd(), root) || "."} against ${relative(process.cwd(), dist)}\n${report(result)}`);
    process.exit(1);
  }
  console.log("check_interface_look: every class has a rule and every asset is built");
}
