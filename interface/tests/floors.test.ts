import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { fileCircles, floorBreaches, folderCircles, importGraph } from "./support/import-graph";

// The interface's floors, lowest first: a file imports only from its own floor and those below.
// The shell facade knows nothing of the app; the request layer (with the auth store) builds on the
// shell and the settings only; the features may use each other, but not around a circle.
const FLOORS: string[][] = [
  ["shell", "styles"],
  ["config.ts"],
  ["api"],
  ["lib"],
  ["hooks", "components", "page-root.tsx"],
  [
    "providers",
    "auth",
    "recording",
    "meetings",
    "widget",
    "calendar",
    "search",
    "coachmark",
    "chat",
    "feedback",
    "integrations",
    "greeting",
    "update-manager",
    "menus",
  ],
  ["pages"],
  ["routes"],
  ["modules", "index.ts", "page-loader.ts", "page-modules.ts"],
];

describe("the interface's source", async () => {
  const graph = await importGraph(resolve(import.meta.dirname, "../src"));

  it("imports only from each file's own floor and those below", () => {
    expect(floorBreaches(graph, FLOORS)).toEqual([]);
  });

  it("has no circle of files or of folders", () => {
    expect(fileCircles(graph)).toEqual([]);
    expect(folderCircles(graph)).toEqual([]);
  });
});

describe("the floor and circle checks", () => {
  let root: string | undefined;
  afterEach(async () => {
    if (root) await rm(root, { recursive: true, force: true });
    root = undefined;
  });

  async function tree(files: Record<string, string>) {
    root = await mkdtemp(join(tmpdir(), "murmurscope-floors-"));
    for (const [path, text] of Object.entries(files)) {
      await mkdir(dirname(join(root, path)), { recursive: true });
      await writeFile(join(root, path), text);
    }
    return importGraph(root);
  }

  const sound = {
    "shell/index.ts": "export const x = 1;\n",
    "config.ts": "export const y = 2;\n",
    "lib/log.ts": 'import { x } from "../shell";\nimport { y } from "../config";\n',
    "components/Button.tsx": 'import "../styles/frame.css";\nimport { x } from "../lib/log";\n',
    "recording/controller.ts": 'import { x } from "../components/Button";\n',
    "widget/Recording.tsx": 'import { x } from "../recording/controller";\n',
    "pages/App.tsx": 'export const App = () => import("../widget/Recording");\n',
  };

  it("passes a tree that keeps its floors, and fails every kind of climb", async () => {
    expect(floorBreaches(await tree(sound), FLOORS)).toEqual([]);
    const climbs: Array<[file: string, text: string, breach: string]> = [
      ["shell/menu.ts", 'import { y } from "../config";\n', "shell/menu.ts -> config.ts"],
      ["lib/toast.ts", 'import { Button } from "../components/Button";\n', "lib/toast.ts -> components/Button.tsx"],
      ["hooks/useCapture.ts", 'import type { C } from "../recording/controller";\n', "hooks/useCapture.ts -> recording/controller.ts"],
      ["components/Page.tsx", 'export const P = () => import("../pages/App");\n', "components/Page.tsx -> pages/App.tsx"],
      ["meetings/card.ts", 'export { App } from "../pages/App";\n', "meetings/card.ts -> pages/App.tsx"],
      ["pages/Link.tsx", 'import "../routes/AppRouter";\n', "pages/Link.tsx -> routes/AppRouter"],
      ["wizards/Step.tsx", 'import { x } from "../lib/log";\n', "wizards stands on no floor"],
    ];
    for (const [file, text, breach] of climbs) {
      expect(floorBreaches(await tree({ ...sound, [file]: text }), FLOORS), file).toEqual([breach]);
    }
  });

  it("finds a circle of files within a folder and a circle of folders", async () => {
    const graph = await tree({
      ...sound,
      "recording/controller.ts": 'import { x } from "../widget/window-style";\n',
      "widget/window-style.ts": "export const x = 1;\n",
      "pages/onboarding/Onboarding.tsx": 'import { Step } from "./Step";\nexport const useOnboarding = () => 1;\n',
      "pages/onboarding/Step.tsx": 'import { useOnboarding } from "./Onboarding";\nexport const Step = 1;\n',
    });
    expect(fileCircles(graph)).toEqual([["pages/onboarding/Onboarding.tsx", "pages/onboarding/Step.tsx"]]);
    expect(folderCircles(graph)).toEqual([["recording", "widget"]]);
  });
});
