/**
 * Runs asynchronous writes one at a time in the order they were queued. Each caller gets its own
 * write's outcome; the queue itself never fails, so one failed write never blocks those behind it.
 */
export function createWriteQueue(): (write: () => Promise<void>) => Promise<void> {
  let tail: Promise<void> = Promise.resolve();
  return (write) => {
    const run = tail.then(write);
    tail = run.catch(() => {});
    return run;
  };
}
