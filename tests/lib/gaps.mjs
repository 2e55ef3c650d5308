// The one judge of gaps in a stream, for every test and measurement that sees one:
// sequence() finds them in the numbers the page received, Flow says why each
// happened.
//
// The program's side of the audio flow, read from the stand-in's record in the order
// the program's UI thread saw it: each "pcm" batch sent, each "ack" read, and so how
// many messages were unacknowledged at every moment. It tells whether a gap in the
// numbers the page received is one the shell makes on purpose: the three-message
// acknowledgement window (three messages were unacknowledged after the batch
// before the gap) or a full six-slot queue (the six packets before the gap all
// went into the batches around it, see Flow.fromFullQueue).

export const windowSize = 3;

// seqs in order of arrival: whether they start at `first` and always rise, and
// where numbers are missing.
export function sequence(seqs, first = 0) {
  const gaps = [];
  let rising = seqs.length > 0 && seqs[0] === first;
  for (let i = 1; i < seqs.length; i++) {
    const step = seqs[i] - seqs[i - 1];
    if (step <= 0) rising = false;
    else if (step > 1) gaps.push({ after: seqs[i - 1], missing: step - 1 });
  }
  return { rising, gaps, missing: gaps.reduce((n, g) => n + g.missing, 0) };
}

export function batchNumbers(text) {
  const bytes = Buffer.from(text.split(":")[2] ?? "", "base64");
  const seqs = [];
  for (let at = 0; at + 260 <= bytes.length; at += 260) seqs.push(bytes.readUInt32LE(at));
  return seqs;
}

export class Flow {
  constructor(standin) {
    this.token = null;
    this.pending = 0;
    this.maxPending = 0;
    this.overSent = 0; // "pcm" sent while the window was already full: a fault
    this.batches = [];
    this.acks = 0;
    this.byLast = new Map();
    this.sent = new Set(); // every number sent in a "pcm" batch
    standin.follow((e) => this.see(e));
  }

  see(e) {
    if (e.type !== "call" || e.hr !== 0) return;
    if (e.method === "PostWebMessageAsString") {
      const [op, token] = e.args.text.split(":");
      if (op === "ready") {
        this.token = token;
        this.pending = 0;
      } else if (op === "pcm" && token === this.token) {
        if (this.pending >= windowSize) this.overSent++;
        this.pending++;
        this.maxPending = Math.max(this.maxPending, this.pending);
        const batch = { t: e.t, seqs: batchNumbers(e.args.text), pendingAfter: this.pending };
        this.batches.push(batch);
        this.byLast.set(batch.seqs.at(-1), batch);
        for (const n of batch.seqs) this.sent.add(n);
      }
    } else if (e.method === "TryGetWebMessageAsString" && typeof e.value === "string") {
      let m;
      try {
        m = JSON.parse(e.value);
      } catch {
        return;
      }
      if (m?.op === "ack" && m.token === this.token) {
        this.acks++;
        this.pending = Math.max(0, this.pending - 1);
      }
    }
  }

  // "queue", "window", "discontinuity" or null for a gap { after, missing } the page
  // saw. The window drops whole batches while three messages are unacknowledged,
  // so its gap follows a batch that left three unacknowledged. A full six-slot
  // queue drops at the producer (see fromFullQueue). Apart from those, the encoder
  // skips exactly one number where the device reports lost audio (Wine does when
  // its reader falls behind).
  explain(gap) {
    const why = this.dropped(gap);
    if (why === null && gap.missing === 1) return "discontinuity";
    return why;
  }

  // The gaps that explain() cannot account for, each with the batches around it,
  // so that a failure shows what the program sent: [] when every gap is explained.
  unexplained(gaps) {
    return gaps
      .filter((g) => this.explain(g) === null)
      .map((g) => {
        const i = this.batches.findIndex((b) => b.seqs.includes(g.after));
        const near = this.batches.slice(Math.max(0, i - 2), i + 3);
        return { gap: g, batches: near.map((b) => ({ seqs: b.seqs, pendingAfter: b.pendingAfter })) };
      });
  }

  dropped(gap) {
    const batch = this.byLast.get(gap.after);
    // A batch that left the window full is followed by batches taken and dropped,
    // whatever else: the window's gap, even when that batch was full as well (the
    // pump is late on a busy machine, so its batches come full).
    if (batch?.pendingAfter === windowSize) return "window";
    return this.fromFullQueue(gap.after) ? "queue" : null;
  }

  // Whether the number after `after` can have been dropped by a full queue. The
  // queue then held the six packets accepted last, up to `after`, and the pump took
  // all six in one go: into the batch it was forming (already holding older
  // packets, so that batch went out full, or was replaced while the window was
  // full) and, the rest, into the next batch, which holds `after`. So each of those
  // six went out in the batch holding `after` (at or before it), or in the full
  // batch just before that one, or was lost to the window just before the batch
  // holding `after`. Numbers missing otherwise never reached the queue and are
  // passed over when counting the six.
  fromFullQueue(after) {
    const at = this.batches.findIndex((b) => b.seqs.includes(after));
    if (at < 0) return false;
    const batch = this.batches[at];
    const prior = at > 0 ? this.batches[at - 1] : null;
    const taken = new Set(batch.seqs.filter((n) => n <= after));
    if (prior?.seqs.length === 6) for (const n of prior.seqs) taken.add(n);
    // The window's loss just before `batch`: the numbers after a batch that left
    // three unacknowledged and before `batch`'s first.
    const lostFrom = prior?.pendingAfter === windowSize ? prior.seqs.at(-1) + 1 : Infinity;
    const lost = (n) => n >= lostFrom && n < batch.seqs[0];
    let queued = 0;
    for (let n = after; n >= 0 && queued < 6; n--) {
      if (taken.has(n) || lost(n)) queued++;
      else if (this.sent.has(n)) return false; // went out earlier: not in the queue
    }
    return queued === 6;
  }
}
