import { describe, expect, it } from 'vitest';
import { createWriteQueue } from '../write-queue';

describe('createWriteQueue', () => {
  it('runs writes one at a time in order; a failure reaches its caller only', async () => {
    const enqueue = createWriteQueue();
    const log: string[] = [];
    let releaseFirst = () => {};

    const first = enqueue(async () => {
      log.push('first starts');
      await new Promise<void>((resolve) => (releaseFirst = resolve));
      log.push('first fails');
      throw new Error('disk full');
    });
    const second = enqueue(async () => {
      log.push('second runs');
    });
    await Promise.resolve();
    expect(log).toEqual(['first starts']);

    releaseFirst();
    await expect(first).rejects.toThrow('disk full');
    await expect(second).resolves.toBeUndefined();
    expect(log).toEqual(['first starts', 'first fails', 'second runs']);
  });
});
