import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { startApp, USER } from "./support/fixtures";
import type { Harness } from "./support/harness";
import { API_HOST } from "./support/hosts";

// The machine may be loaded: the waits end at what they wait for.
const WAIT = { timeout: 30_000 };
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
const ARTIFACT = { id: "a1", kind: "document", status: "completed", title: "Notes", metadata: { summary: { content: "# Plan\n\n- [x] agenda" } } };

async function notesApp(): Promise<Harness> {
  const app = await startApp();
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.service.reply("GET", "/api/v1/user", { body: USER });
  app.service.reply("GET", "/api/v1/artifacts/a1", { body: ARTIFACT });
  // The pane saves what changed in it, streamed text too.
  app.service.on("PATCH", "/api/v1/artifacts/a1", (request) => ({ body: request.json() }));
  return app;
}

async function openNotes(app: Harness) {
  const page = await app.openWindow("main", "/e2e/probe/widgets.html?artifact=a1");
  await page.locator(".notes-editor h1", { hasText: "Plan" }).waitFor();
  return page;
}

const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
const ref = (kind: string, data: unknown) => sse("message", { msReference: { kind, data } });

describe("the notes pane", () => {
  it("follows a chat answer streaming into its thread and its artifact", async () => {
    const app = await notesApp();
    app.service.reply("GET", "/api/v1/chat_threads/t1", { body: { id: "t1", status: "created", messages: [{ id: "m", role: "user", content: "Write notes", references: [] }] } });
    app.service.reply("GET", "/api/v1/captures/c1", { body: { id: "c1" } });
    app.service.reply("POST", "/api/v1/chats", {
      headers: { "Content-Type": "text/event-stream" },
      body:
        ref("platform.artifact_reference", { id: "a1", kind: "document", status: "streaming", metadata: {} }) +
        ref("artifact.content", { artifactId: "a1", delta: "# Fresh\n\nWritten " }) +
        ref("artifact.content", { artifactId: "a1", delta: "by the stream — ✓" }) +
        sse("text", { choices: [{ delta: { content: "Done, " } }] }) +
        sse("text", { choices: [{ delta: { content: "see the notes." } }] }) +
        sse("text", { choices: [{ finish_reason: "complete", delta: {} }] }),
    });
    const page = await openNotes(app);
    await page.evaluate(() => (window as any).widgets.loadThread("t1", "c1"));
    const read = await page.evaluate(() => (window as any).widgets.performQuery("Write notes", { captureId: "c1", threadId: "t1" }));
    expect(read).toBe(true);

    await page.locator(".notes-editor h1", { hasText: "Fresh" }).waitFor();
    expect(await page.locator(".notes-editor p").first().textContent()).toBe("Written by the stream — ✓");
    const thread = await page.evaluate(() => (window as any).widgets.thread("t1", "c1"));
    expect(thread.messages.map((m: { role: string; content: string }) => [m.role, m.content])).toEqual([
      ["user", "Write notes"],
      ["tool", "&nbsp;&nbsp;&nbsp;"],
      ["assistant", "Done, see the notes."],
    ]);
    expect(app.service.received("POST", "/api/v1/chats")[0].json()).toEqual({ query: "Write notes", capture_id: "c1", thread_id: "t1" });
    expect(app.errors()).toEqual([]);
  });

  it("saves the whole artifact once a second after typing stops", async () => {
    const app = await notesApp();
    const page = await openNotes(app);
    await page.locator(".notes-editor h1").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" ahead", { delay: 20 });
    await expect.poll(() => app.service.received("PATCH", "/api/v1/artifacts/a1").length, WAIT).toBe(1);
    const [patch] = app.service.received("PATCH", "/api/v1/artifacts/a1");
    expect(patch.json()).toEqual({ ...ARTIFACT, metadata: { summary: { content: "Plan ahead\n==========\n\n- [x] agenda" } } });
    expect(app.errors()).toEqual([]);
  });

  it("uploads a dropped image with exactly the headers the service handed out and shows it", async () => {
    const app = await notesApp();
    const checksum = createHash("md5").update(PNG).digest("base64");
    const uploadHeaders = { "Content-Type": "image/png", "Content-MD5": checksum };
    app.service.reply("POST", "/api/v1/artifacts/a1/images/direct_uploads", {
      body: { url: `http://${API_HOST}/bucket/img-1`, headers: uploadHeaders, blob_signed_id: "blob-1" },
    });
    app.service.reply("PUT", "/bucket/img-1", { status: 200 });
    app.service.reply("POST", "/api/v1/artifacts/a1/images", { body: { optimized_url: `http://${API_HOST}/img/holiday.png` } });
    app.service.reply("GET", "/img/holiday.png", { body: PNG, headers: { "Content-Type": "image/png" } });
    const page = await openNotes(app);

    await page.locator(".notes-editor").evaluate((editor, bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], "my_holiday.png", { type: "image/png" }));
      const box = editor.querySelector("li")!.getBoundingClientRect();
      editor.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, clientX: box.right - 2, clientY: box.bottom - 2, bubbles: true, cancelable: true }));
    }, [...PNG]);

    const image = page.locator(".notes-editor img.note-image");
    await image.waitFor(WAIT);
    expect(await image.getAttribute("src")).toBe(`http://${API_HOST}/img/holiday.png`);
    expect(await image.getAttribute("alt")).toBe("my holiday");

    const [direct] = app.service.received("POST", "/api/v1/artifacts/a1/images/direct_uploads");
    expect(direct.json()).toEqual({ filename: "my_holiday.png", content_type: "image/png", byte_size: PNG.length, checksum });
    const [put] = app.service.received("PUT", "/bucket/img-1");
    expect(put.raw.equals(PNG)).toBe(true);
    expect(put.headers["content-type"]).toBe("image/png");
    expect(put.headers["content-md5"]).toBe(checksum);
    expect(put.headers.authorization).toBeUndefined();
    expect(put.headers["x-request-id"]).toBeUndefined();
    expect(app.service.received("POST", "/api/v1/artifacts/a1/images")[0].json()).toEqual({ signed_blob_id: "blob-1", alt_text: "my holiday" });
    expect(await page.locator("[data-image-upload-placeholder]").count()).toBe(0);
    expect(app.errors()).toEqual([]);
  });

  it("uploads an image pasted as WebKitGTK hands it over: a file item, with no file list", async () => {
    const app = await notesApp();
    const checksum = createHash("md5").update(PNG).digest("base64");
    app.service.reply("POST", "/api/v1/artifacts/a1/images/direct_uploads", {
      body: { url: `http://${API_HOST}/bucket/img-2`, headers: { "Content-Type": "image/png", "Content-MD5": checksum }, blob_signed_id: "blob-2" },
    });
    app.service.reply("PUT", "/bucket/img-2", { status: 200 });
    app.service.reply("POST", "/api/v1/artifacts/a1/images", { body: { optimized_url: `http://${API_HOST}/img/pasted.png` } });
    app.service.reply("GET", "/img/pasted.png", { body: PNG, headers: { "Content-Type": "image/png" } });
    const page = await openNotes(app);

    await page.locator(".notes-editor").evaluate((editor, bytes) => {
      const file = new File([new Uint8Array(bytes)], "image.png", { type: "image/png" });
      const data = {
        files: [] as File[],
        items: [{ kind: "file", type: "image/png", getAsFile: () => file }],
        types: ["Files"],
        getData: () => "",
      };
      const event = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: data });
      const target = (editor.closest(".ProseMirror") ?? editor.querySelector(".ProseMirror") ?? editor) as HTMLElement;
      target.focus();
      target.dispatchEvent(event);
    }, [...PNG]);

    await page.locator(".notes-editor img.note-image").waitFor(WAIT);
    const [put] = app.service.received("PUT", "/bucket/img-2");
    expect(put.raw.equals(PNG)).toBe(true);
    expect(put.headers["content-md5"]).toBe(checksum);
    expect(app.service.received("POST", "/api/v1/artifacts/a1/images/direct_uploads")[0].json()).toMatchObject({ content_type: "image/png", byte_size: PNG.length });
  });

  it("asks the shell for a pasted image the engine hands over without any data, and not for a text paste", async () => {
    const app = await notesApp();
    const checksum = createHash("md5").update(PNG).digest("base64");
    let reads = 0;
    app.native.answer("plugin:clipboard-manager|read_image", () => (++reads, [...PNG]));
    app.service.reply("POST", "/api/v1/artifacts/a1/images/direct_uploads", {
      body: { url: `http://${API_HOST}/bucket/img-3`, headers: { "Content-Type": "image/png", "Content-MD5": checksum }, blob_signed_id: "blob-3" },
    });
    app.service.reply("PUT", "/bucket/img-3", { status: 200 });
    app.service.reply("POST", "/api/v1/artifacts/a1/images", { body: { optimized_url: `http://${API_HOST}/img/native.png` } });
    app.service.reply("GET", "/img/native.png", { body: PNG, headers: { "Content-Type": "image/png" } });
    const page = await openNotes(app);

    const paste = (text: string | null) =>
      page.locator(".notes-editor").evaluate((editor, text) => {
        const data = new DataTransfer();
        if (text !== null) data.setData("text/plain", text);
        const event = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
        Object.defineProperty(event, "clipboardData", { value: data });
        const target = (editor.closest(".ProseMirror") ?? editor.querySelector(".ProseMirror") ?? editor) as HTMLElement;
        target.focus();
        target.dispatchEvent(event);
      }, text);

    // Text is the editor's own paste: the shell is not asked (counted below).
    await paste("typed words");

    // No data at all, as WebKitGTK pastes a copied image.
    await paste(null);
    await page.locator(".notes-editor img.note-image").waitFor(WAIT);
    expect(reads).toBe(1);
    const [put] = app.service.received("PUT", "/bucket/img-3");
    expect(put.raw.equals(PNG)).toBe(true);
    expect(put.headers["content-md5"]).toBe(checksum);
    const [request] = app.service.received("POST", "/api/v1/artifacts/a1/images/direct_uploads");
    expect(request.json()).toMatchObject({ content_type: "image/png", byte_size: PNG.length, checksum });
    expect((request.json() as { filename: string }).filename).toMatch(/^image-[0-9a-f-]{36}\.png$/);
  });
});
