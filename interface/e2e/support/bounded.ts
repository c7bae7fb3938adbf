// Bounded teardown steps: a step that runs into its bound is named, so a stop that hangs says
// where, instead of running into the test runner's hook time-out.

export interface Step {
  /** What the step does; a function is asked only when the bound has passed. */
  name: string | (() => string);
  bound_ms: number;
  run: () => Promise<unknown>;
}

/** A group's steps run side by side; a function makes them once the groups before have ended. */
export type StepGroup = Step[] | (() => Step[]);

/**
 * Runs `step` and resolves when it settled, with null (its own failure counts as done: what it
 * closes is gone either way), or when its bound passed first, with a text naming it.
 */
export async function runBounded(step: Step): Promise<string | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const overrun = new Promise<string>((resolve) => {
    timer = setTimeout(() => {
      const name = typeof step.name === "function" ? step.name() : step.name;
      resolve(`${name} (not done after ${step.bound_ms} ms)`);
    }, step.bound_ms);
  });
  const settled = Promise.resolve()
    .then(step.run)
    .then(
      () => null,
      () => null,
    );
  try {
    return await Promise.race([settled, overrun]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Runs the groups one after the other. Every group runs even after an overrun, so that what can
 * still be freed is; then one error names every step that ran into its bound.
 */
export async function stopInSteps(what: string, groups: StepGroup[]): Promise<void> {
  const overruns: string[] = [];
  for (const group of groups) {
    const steps = typeof group === "function" ? group() : group;
    for (const overrun of await Promise.all(steps.map(runBounded))) {
      if (overrun) overruns.push(overrun);
    }
  }
  if (overruns.length > 0) throw new Error(`${what} did not stop: ${overruns.join("; ")}`);
}
