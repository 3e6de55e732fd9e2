// The service's clock. It follows real time unless a test sets it; then time moves only when the test
// moves it, and whatever fell due in between (held messages) happens at that moment.
export class Clock {
  constructor() {
    this.fixed = null;
    this.pending = [];
  }

  now() {
    return this.fixed ?? Date.now();
  }

  // Stops real time at `ms` (default: now) and runs what fell due.
  set(ms = Date.now()) {
    this.fixed = typeof ms === 'number' ? ms : new Date(ms).getTime();
    this.runDue();
  }

  advance(ms) {
    this.set(this.now() + ms);
  }

  // Follows real time again.
  release() {
    this.fixed = null;
    for (const job of this.pending) this.arm(job);
    this.runDue();
  }

  // Runs `fn` once the clock reaches `at` (milliseconds since 1970). Answers a cancel function.
  at(at, fn) {
    const job = { at, fn, timer: null, done: false };
    this.pending.push(job);
    if (this.fixed === null) this.arm(job);
    if (at <= this.now()) this.runDue();
    return () => this.drop(job);
  }

  arm(job) {
    clearTimeout(job.timer);
    job.timer = setTimeout(() => this.runDue(), Math.max(0, job.at - Date.now()));
    job.timer.unref?.();
  }

  drop(job) {
    job.done = true;
    clearTimeout(job.timer);
    this.pending = this.pending.filter((j) => j !== job);
  }

  runDue() {
    const now = this.now();
    const due = this.pending.filter((j) => j.at <= now).sort((a, b) => a.at - b.at);
    for (const job of due) {
      if (job.done) continue;
      this.drop(job);
      job.fn();
    }
  }

  stop() {
    for (const job of this.pending) clearTimeout(job.timer);
    this.pending = [];
  }
}
