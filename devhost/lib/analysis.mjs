// Figures over what arrived in the page: the sequence numbers and their gaps, how
// late blocks come against a line fitted to arrival time over sequence number,
// and which tone the samples carry.

// Least-squares line t = a + b * x.
export function fitLine(xs, ts) {
  const n = xs.length;
  let sx = 0;
  let st = 0;
  for (let i = 0; i < n; i++) {
    sx += xs[i];
    st += ts[i];
  }
  const mx = sx / n;
  const mt = st / n;
  let sxx = 0;
  let sxt = 0;
  for (let i = 0; i < n; i++) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxt += (xs[i] - mx) * (ts[i] - mt);
  }
  const b = sxx > 0 ? sxt / sxx : 0;
  return { a: mt - b * mx, b };
}

export function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const at = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[at];
}

// arrivals: [[seq, ms], ...] in order of arrival, numbers unwrapped. The test
// source's clock is not the wall clock, so the line's slope is fitted, not assumed;
// lateness is measured above the line moved down to its lowest point.
export function lateness(arrivals) {
  const xs = arrivals.map(([s]) => s);
  const ts = arrivals.map(([, t]) => t);
  const { a, b } = fitLine(xs, ts);
  const residuals = ts.map((t, i) => t - (a + b * xs[i]));
  const floor = Math.min(...residuals);
  const late = residuals.map((r) => r - floor).sort((p, q) => p - q);
  return {
    msPerBlock: b,
    framesPerSecond: b > 0 ? (128 * 1000) / b : NaN,
    median: quantile(late, 0.5),
    p99: quantile(late, 0.99),
    max: late.at(-1),
  };
}

// The gaps in a stream are found and judged in one place, shared with the tests.
export { sequence } from "../../tests/lib/gaps.mjs";

// Power of one frequency in samples (Goertzel).
export function power(samples, frequency, rate) {
  const w = (2 * Math.PI * frequency) / rate;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / samples.length;
}

// blocks: [{ seq, samples }]. For each window of `size` samples taken from blocks
// with consecutive numbers, the share of the window's energy at each candidate
// frequency; gives the median share per candidate and the peak sample.
export function tones(blocks, candidates, { rate = 48000, size = 1024 } = {}) {
  const shares = new Map(candidates.map((f) => [f, []]));
  let window = [];
  let last = null;
  let peak = 0;
  for (const { seq, samples } of blocks) {
    if (last !== null && seq !== last + 1) window = [];
    last = seq;
    for (const v of samples) {
      peak = Math.max(peak, Math.abs(v));
      window.push(v);
      if (window.length === size) {
        const energy = window.reduce((e, x) => e + x * x, 0) / size;
        for (const f of candidates) {
          // A pure sine of amplitude A has energy A²/2 and Goertzel power about N·A²/4.
          shares.get(f).push(energy > 0 ? (2 * power(window, f, rate)) / (size * energy) : 0);
        }
        window = [];
      }
    }
  }
  const median = {};
  for (const [f, list] of shares) median[f] = quantile(list.sort((p, q) => p - q), 0.5);
  return { windows: shares.get(candidates[0]).length, share: median, peak };
}
