// A small observable store: a data record and its listeners.
export class Store<T extends object> {
  private data: T;
  private listeners = new Set<(data: T) => void>();

  constructor(initial: T) {
    this.data = initial;
  }

  getSnapshot = (): T => this.data;

  subscribe = (listener: (data: T) => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Calls `listener` only when the selected value changes (same-value comparison). */
  subscribeWithSelector<S>(selector: (data: T) => S, listener: (selected: S, previous: S) => void): () => void {
    let previous = selector(this.data);
    return this.subscribe((data) => {
      const selected = selector(data);
      if (Object.is(selected, previous)) return;
      const before = previous;
      previous = selected;
      listener(selected, before);
    });
  }

  update(partial: Partial<T>): void {
    this.data = { ...this.data, ...partial };
    for (const listener of [...this.listeners]) listener(this.data);
  }
}
