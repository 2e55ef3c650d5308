// The program's side of the audio flow, read from the stand-in's record in the order
// the program's UI thread saw it: each "pcm" batch sent, each "ack" read, and so how
// many messages were unacknowledged at every moment. It tells whether a gap in the
// numbers the page received is one the shell makes on purpose: the three-message
// acknowledgement window (three messages were unacknowledged after the batch
// before the gap) or a full six-slot queue (the batch before the gap is full).

export const windowSize = 3;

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
  // so its gap follows a batch that left three unacknowledged (a full one: with
  // one or more unacknowledged only full batches go, so that is asked first). A
  // full queue drops at the producer, so its gap follows a full batch, or falls
  // inside a batch when the pump was taking packets while the queue filled up
  // again. Apart from those, the encoder skips exactly one number where the
  // device reports lost audio (Wine does when its reader falls behind).
  explain(gap) {
    const why = this.dropped(gap);
    if (why === null && gap.missing === 1) return "discontinuity";
    return why;
  }

  dropped(gap) {
    const batch = this.byLast.get(gap.after);
    if (!batch) {
      const next = gap.after + gap.missing + 1;
      const inside = this.batches.some((b) => b.seqs.includes(gap.after) && b.seqs.includes(next));
      return inside ? "queue" : null;
    }
    // A batch that left the window full is followed by batches taken and dropped,
    // whatever else: the window's gap, even when that batch was full as well (the
    // pump is late on a busy machine, so its batches come full).
    if (batch.pendingAfter === windowSize) return "window";
    if (batch.seqs.length === 6) return "queue";
    return null;
  }
}
