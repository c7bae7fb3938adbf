import { Editor } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import StarterKit from "@tiptap/starter-kit";
import { File as NodeFile } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImageUploadPlaceholder, PLACEHOLDER_NODE } from "../../src/components/MurmEditor/extensions";
import { ImageUploadManager, type UploadServices } from "../../src/components/MurmEditor/upload-manager";
import { serviceServerForFile } from "../support/service-server";

const services = serviceServerForFile();
// The uploads are real loopback requests: on a loaded machine they take longer than the
// default bounds of a wait (1 s) and of a test (5 s).
const UPLOADED = { timeout: 20_000 };
let editor: Editor;

beforeEach(() => {
  editor = new Editor({ extensions: [StarterKit, ImageUploadPlaceholder, Image.configure({ inline: true })], content: "<p>notes</p>" });
  // jsdom has no object addresses; the image probe then fails, which the manager tolerates.
  URL.createObjectURL = vi.fn(() => "blob:preview");
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => editor.destroy());

// Node's File: jsdom's cannot give its bytes.
const png = (name: string, size = 10) => new NodeFile([new Uint8Array(size)], name, { type: "image/png" }) as unknown as File;

function scriptedServices() {
  const finishing: Array<() => void> = [];
  const calls: string[] = [];
  const base = services.server().base.replace("/api/v1/", "");
  services.current().reply("PUT", "/bucket", { status: 200 });
  const api: UploadServices = {
    createDirectUpload: async (_artifact, payload) => {
      calls.push(`presign ${payload.filename}`);
      return { url: `${base}/bucket`, headers: { "Content-Type": payload.content_type }, blob_signed_id: `blob-${payload.filename}` };
    },
    finalize: (_artifact, payload) =>
      new Promise((resolve) => finishing.push(() => resolve({ optimized_url: `https://img.test/${payload.signed_blob_id}` }))),
  };
  return { api, finishing, calls };
}

const placeholders = () => {
  const found: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === PLACEHOLDER_NODE) found.push(`${node.attrs.filename}:${node.attrs.status}`);
  });
  return found;
};
const images = () => {
  const found: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === "image") found.push(node.attrs.src);
  });
  return found;
};

describe("ImageUploadManager", { timeout: 60_000 }, () => {
  it("uploads three at once, starts the next when one finishes, and keeps the placeholders in paste order", async () => {
    const { api, finishing, calls } = scriptedServices();
    const manager = new ImageUploadManager(() => editor, "a1", () => true, api);
    await manager.addFiles(["1.png", "2.png", "3.png", "4.png", "5.png"].map((name) => png(name)), 1);
    expect(placeholders().map((p) => p.split(":")[0])).toEqual(["1.png", "2.png", "3.png", "4.png", "5.png"]);
    await vi.waitFor(() => expect(finishing).toHaveLength(3), UPLOADED);
    expect(calls).toEqual(["presign 1.png", "presign 2.png", "presign 3.png"]);
    expect(placeholders().filter((p) => p.endsWith(":queued"))).toHaveLength(2);

    finishing[0]();
    await vi.waitFor(() => expect(finishing).toHaveLength(4), UPLOADED);
    expect(images()).toEqual(["https://img.test/blob-1.png"]);
    finishing.slice(1).forEach((finish) => finish());
    await vi.waitFor(() => expect(finishing).toHaveLength(5), UPLOADED);
    finishing[4]();
    await vi.waitFor(() => expect(images()).toHaveLength(5), UPLOADED);
    expect(placeholders()).toEqual([]);
  });

  it("refuses large and unknown files, and inserts nothing when the placeholder was removed meanwhile", async () => {
    const { api, finishing } = scriptedServices();
    const manager = new ImageUploadManager(() => editor, "a1", () => true, api);
    await manager.addFiles([png("big.png", 3 * 1024 * 1024), new NodeFile(["x"], "scan.bmp", { type: "image/bmp" }) as unknown as File, png("keep.png")]);
    expect(placeholders().map((p) => p.split(":")[0])).toEqual(["keep.png"]);
    await vi.waitFor(() => expect(finishing).toHaveLength(1), UPLOADED);
    editor.commands.undo();
    expect(placeholders()).toEqual([]);
    finishing[0]();
    await vi.waitFor(() => expect(manager.entries).toHaveLength(0), UPLOADED);
    expect(images()).toEqual([]);
  });

  it("adds nothing while disabled", async () => {
    const { api, calls } = scriptedServices();
    const manager = new ImageUploadManager(() => editor, "a1", () => false, api);
    await manager.addFiles([png("a.png")]);
    expect(placeholders()).toEqual([]);
    expect(calls).toEqual([]);
  });
});
