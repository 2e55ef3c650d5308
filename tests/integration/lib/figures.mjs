// Figures of a process sampled over a long run ({ handles, privateBytes, threads,
// ... } per sample, as the stand-in's "process" command gives them): whether each
// stayed flat after a warm-up, and a printed summary.

export const keys = ["handles", "privateBytes", "threads"];

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Least-squares slope of values over their index.
function slope(values) {
  const n = values.length;
  if (n < 2) return 0;
  const mx = (n - 1) / 2;
  const my = values.reduce((s, v) => s + v, 0) / n;
  let sxy = 0;
  let sxx = 0;
  values.forEach((v, i) => {
    sxy += (i - mx) * (v - my);
    sxx += (i - mx) ** 2;
  });
  return sxy / sxx;
}

// For each figure after the first `warmUp` samples: the median of the first and
// of the last few samples, and their difference. A steady rise (a leak) shows in
// the difference; one passing spike does not. `over` names the figures whose rise
// exceeds their margin.
export function flatness(samples, { warmUp, margins }) {
  const after = samples.slice(warmUp);
  const k = Math.max(1, Math.min(10, Math.ceil(after.length / 4)));
  const result = { over: [] };
  for (const key of keys) {
    const values = after.map((s) => s[key]).filter((v) => typeof v === "number");
    if (values.length === 0) {
      result.over.push(`${key}: not reported`);
      continue;
    }
    const start = median(values.slice(0, k));
    const end = median(values.slice(-k));
    result[key] = { start, end, growth: end - start, max: Math.max(...values), slope: slope(values) };
    if (end - start > margins[key]) result.over.push(`${key}: ${start} -> ${end}`);
  }
  return result;
}

const shown = (key, v) => (key === "privateBytes" || key === "workingSet" ? `${(v / 1048576).toFixed(2)} MiB` : `${v}`);

// One line per figure: first sample, after the warm-up, at the end, the range
// after the warm-up and the fitted rise per sample.
export function printFigures(samples, { warmUp, unit }) {
  if (samples.length === 0) return;
  const after = samples.slice(warmUp);
  for (const key of [...keys, "workingSet", "standinObjects"]) {
    const values = after.map((s) => s[key]).filter((v) => typeof v === "number");
    if (values.length === 0) continue;
    const rise = slope(values);
    console.log(
      `# ${key}: first ${shown(key, samples[0][key])}, after ${warmUp} ${unit}s ${shown(key, values[0])}, ` +
        `last ${shown(key, values.at(-1))}; range ${shown(key, Math.min(...values))} to ` +
        `${shown(key, Math.max(...values))}; fitted rise ${key === "privateBytes" || key === "workingSet" ? `${(rise / 1024).toFixed(2)} KiB` : rise.toFixed(4)} per ${unit}`,
    );
  }
}
