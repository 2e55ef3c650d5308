// The classifier of the end-to-end test's gaps, on records shaped like the
// program's: each case is the sequence of "pcm" batches sent and "ack"s read.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Flow } from "./gaps.mjs";

const token = "t".repeat(22);

// A stand-in record of the steps: ["pcm", numbers] or ["ack"].
function flowOf(steps) {
  const events = [{ type: "call", hr: 0, method: "PostWebMessageAsString", args: { text: `ready:${token}:` } }];
  for (const [kind, numbers] of steps) {
    if (kind === "ack") {
      const value = JSON.stringify({ op: "ack", token });
      events.push({ type: "call", hr: 0, method: "TryGetWebMessageAsString", value });
      continue;
    }
    const bytes = Buffer.alloc(260 * numbers.length);
    numbers.forEach((n, i) => bytes.writeUInt32LE(n, 260 * i));
    const text = `pcm:${token}:${bytes.toString("base64")}`;
    events.push({ type: "call", hr: 0, method: "PostWebMessageAsString", args: { text } });
  }
  return new Flow({ follow: (f) => events.forEach(f) });
}

const pcm = (first, last, ...more) => [
  "pcm",
  [...Array.from({ length: last - first + 1 }, (_, i) => first + i), ...more],
];
const ack = ["ack"];

test("gaps of a full queue, of the window and of a discontinuity are told apart; others are not explained", () => {
  const cases = [
    // The queue filled while the batch held 4: its six went out as the rest of a
    // full batch and the first 4 of the next (seen under load).
    { steps: [pcm(113, 118), ack, pcm(119, 124), ack, ack, pcm(125, 128), ack, pcm(131, 134)], gap: [128, 2], why: "queue" },
    { steps: [pcm(673, 678), ack, pcm(679, 684), ack, ack, pcm(685, 687), ack, pcm(690, 692)], gap: [687, 2], why: "queue" },
    // A gap of 3 after a batch of 4, which a rule of "only after a full batch" took
    // for a fault (integration.instrument under load).
    { steps: [pcm(0, 5), ack, pcm(6, 11), ack, ack, pcm(12, 15), ack, pcm(19, 21)], gap: [15, 3], why: "queue" },
    // The queue was full as the window held: two of its six went in a replaced batch.
    { steps: [pcm(0, 0), pcm(588, 593), pcm(594, 599), ack, ack, ack, pcm(680, 683), ack, pcm(690, 692)], gap: [683, 6], why: "queue" },
    // An empty batch took the six whole.
    { steps: [pcm(0, 3), pcm(4, 9), pcm(14, 16)], gap: [9, 4], why: "queue" },
    // Inside a batch: the pump took two of the six, the page's answer let them wait.
    { steps: [pcm(0, 5), pcm(6, 11), ack, pcm(12, 13, 16, 17, 18, 19)], gap: [13, 2], why: "queue" },
    { steps: [pcm(0, 0), pcm(1, 6), pcm(7, 12), pcm(40, 41), ack, ack], gap: [12, 27], why: "window" },
    // Six packets never seen before the gap: no queue held them.
    { steps: [pcm(0, 3), ack, pcm(4, 5), ack, pcm(8, 9)], gap: [5, 2], why: null },
    { steps: [pcm(0, 3), ack, pcm(4, 5), ack, pcm(7, 9)], gap: [5, 1], why: "discontinuity" },
    // The batch before was not full and went out on its own: its packets had left
    // the queue before the gap (a batch cleared without being sent looks so).
    { steps: [pcm(0, 5), ack, pcm(6, 9), ack, pcm(10, 12), ack, pcm(19, 21)], gap: [12, 6], why: null },
    // Inside a batch whose packets before the gap had gone out earlier.
    { steps: [pcm(0, 2), ack, pcm(3, 4), ack, pcm(5, 6, 10, 11, 12, 13)], gap: [6, 3], why: null },
  ];
  for (const { steps, gap, why } of cases) {
    const flow = flowOf(steps);
    assert.equal(flow.explain({ after: gap[0], missing: gap[1] }), why, JSON.stringify({ steps, gap }));
  }
});
