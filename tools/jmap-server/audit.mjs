// What the service saw: every HTTP request, every method call, and the violations of the rules a
// well-behaved client keeps. Tests read the log and fail on violations after every test.
export class Audit {
  constructor({ onViolation } = {}) {
    this.log = [];
    this.methodCalls = [];
    this.violations = [];
    this.onViolation = onViolation;
    this.seq = 0;
  }

  request(entry) {
    const record = { seq: ++this.seq, time: Date.now(), ...entry };
    this.log.push(record);
    return record;
  }

  call(record) {
    this.methodCalls.push(record);
  }

  violation(text) {
    this.violations.push(text);
    this.onViolation?.(text);
  }

  calls(name) {
    return name ? this.methodCalls.filter((c) => c.name === name) : [...this.methodCalls];
  }

  takeViolations() {
    return this.violations.splice(0);
  }

  // Forgets the requests and calls seen so far (violations stay until taken).
  clear() {
    this.log.length = 0;
    this.methodCalls.length = 0;
  }

  assertClean() {
    const found = this.takeViolations();
    if (found.length) throw new Error(`the JMAP service saw ${found.length} violation(s):\n  ${found.join('\n  ')}`);
  }
}
