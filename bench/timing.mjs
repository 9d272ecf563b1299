// Timing helpers of the node benchmarks.
import { performance } from 'node:perf_hooks';

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

// Runs `fn` n times one after another; the median time of one run in ms.
export async function timeEach(n, fn) {
  const times = [];
  for (let i = 0; i < n; ++i) {
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  return median(times);
}
