import { describe, expect, it } from "vitest";
import { ArtifactSaver } from "../../src/chat/artifact-saver";

function deferredSender() {
  const sent: string[] = [];
  const settle: Array<(ok: boolean) => void> = [];
  const send = (markdown: string) =>
    new Promise<void>((resolve, reject) => {
      sent.push(markdown);
      settle.push((ok) => (ok ? resolve() : reject(new Error("offline"))));
    });
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { sent, settle, send, flush };
}

describe("ArtifactSaver", () => {
  it("keeps one save in flight and sends only the newest text after it", async () => {
    const { sent, settle, send, flush } = deferredSender();
    const saver = new ArtifactSaver(send);
    saver.save("a");
    saver.save("ab");
    saver.save("abc");
    expect(sent).toEqual(["a"]);
    settle[0](true);
    await flush();
    expect(sent).toEqual(["a", "abc"]);
    settle[1](true);
    await flush();
    expect(saver.savedText).toBe("abc");
  });

  it("saves a change back to the opened text once another text was saved, and not a text the service holds", async () => {
    const { sent, settle, send, flush } = deferredSender();
    const saver = new ArtifactSaver(send);
    saver.save("edited");
    settle[0](true);
    await flush();
    saver.save("opened");
    saver.save("opened");
    expect(sent).toEqual(["edited", "opened"]);
    settle[1](true);
    await flush();
    saver.save("opened");
    expect(sent).toEqual(["edited", "opened"]);
  });

  it("sends the whole text again after a failed save", async () => {
    const { sent, settle, send, flush } = deferredSender();
    const saver = new ArtifactSaver(send);
    saver.save("x");
    settle[0](false);
    await flush();
    saver.save("x");
    expect(sent).toEqual(["x", "x"]);
  });
});
