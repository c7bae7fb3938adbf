// @vitest-environment node
import { describe, expect, it } from "vitest";
import { computeChecksum } from "../../src/components/MurmEditor/image-files";

describe("computeChecksum", () => {
  it.each([
    ["", "1B2M2Y8AsgTpgAmY7PhCfg=="],
    ["abc", "kAFQmDzST7DWlj99KOF/cg=="],
  ])("of %j is %s", async (content, checksum) => {
    expect(await computeChecksum(new Blob([content]))).toBe(checksum);
  });
});
