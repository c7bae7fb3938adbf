// A client whose library is loaded on first start: calls made while it loads wait, in order,
// and run once it is ready; calls before start, or after the library failed to load, are dropped.
export interface LazyClient<T> {
  readonly started: boolean;
  readonly client: T | null;
  /** Loads the library once; `label` names it in the console if it cannot. */
  start(load: () => Promise<T>): void;
  /** Runs `call` now, once the client is ready, or never when it will not be. */
  use(call: (client: T) => void): void;
}

export function lazyClient<T>(label: string): LazyClient<T> {
  let started = false;
  let client: T | null = null;
  let waiting: Array<(client: T) => void> = [];
  return {
    get started() {
      return started;
    },
    get client() {
      return client;
    },
    start(load) {
      if (started) return;
      started = true;
      load().then(
        (loaded) => {
          client = loaded;
          const calls = waiting;
          waiting = [];
          for (const call of calls) call(loaded);
        },
        (error: unknown) => {
          waiting = [];
          console.error(`${label} did not load: ${String(error)}`);
        },
      );
    },
    use(call) {
      if (!started) return;
      if (client) call(client);
      else waiting.push(call);
    },
  };
}
