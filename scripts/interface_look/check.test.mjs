// The checker against a small interface whose faults are known.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { check, cssClasses, report } from "./check.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const ts = createRequire(join(here, "../../interface/package.json"))("typescript");
const fixture = join(here, "fixture");

test("finds every class without a rule and every asset missing from the build, with where each is used", () => {
  const result = check(ts, fixture, join(fixture, "dist"));
  assert.deepEqual(result.unstyled, [
    { name: "and-bare", where: ["src/Page.tsx:7"] },
    { name: "bare", where: ["src/Page.tsx:5"] },
    { name: "in-comment", where: ["src/Page.tsx:6"] },
    { name: "prop-bare", where: ["src/Page.tsx:9"] },
  ]);
  assert.deepEqual(result.missing, [
    { path: "/absent-icon.svg", where: ["index.html"] },
    { path: "/gone.svg", where: ["src/Page.tsx:11"] },
    { path: "/missing-background.png", where: ["src/page.css"] },
  ]);
  assert.match(report(result), /^4 class name\(s\) used without a CSS rule:\n  \.and-bare  \(src\/Page\.tsx:7\)/);
  assert.match(report(result), /3 asset\(s\) referenced but not in the built interface:\n  \/absent-icon\.svg  \(index\.html\)/);
});

test("reads selectors only, not comments, strings or declarations", () => {
  assert.deepEqual(
    [...cssClasses('/* .a */ .b:not(.c)::before, div > .d { content: ".e"; background: url(x.f.png) } @media (x) { .g { } }')].sort(),
    ["b", "c", "d", "g"],
  );
});
