// Saves of one artifact's notes: one request in flight, the newest text sent after it, and a
// text equal to what the service holds never sent again.
export class ArtifactSaver {
  private saved: string | undefined;
  private inFlight = false;
  private pending: string | undefined;

  /** `initial` is the text the service is known to hold (the text the pane opened with). */
  constructor(
    private readonly send: (markdown: string) => Promise<void>,
    initial?: string,
  ) {
    this.saved = initial;
  }

  get savedText(): string | undefined {
    return this.saved;
  }

  save(markdown: string): void {
    if (this.inFlight) {
      this.pending = markdown;
      return;
    }
    if (markdown === this.saved) return;
    this.inFlight = true;
    this.send(markdown)
      .then(() => {
        this.saved = markdown;
      })
      .catch((error: unknown) => console.error("Failed to save the notes", error))
      .finally(() => {
        this.inFlight = false;
        const next = this.pending;
        this.pending = undefined;
        if (next !== undefined) this.save(next);
      });
  }
}
