// Failures the tests make the service answer with. A rule matches requests of one route ('session',
// 'api', 'upload', 'download' or 'any') or, for a method-level error, calls of one method; it applies
// `times` times (1 unless given; Infinity keeps it) and then falls away.
//
// Behaviours, one per rule:
//   { status, body?, contentType? }   answer with that HTTP status (a short problem document unless
//                                     a body is given); add `html: true` for a proxy's HTML page
//   { method, methodError: {type, description?} }   that method call answers an error in place
//   { stall: true }                   send nothing until rule.release(), then answer normally
//   { stallBody: true }               send the headers and the start of the body, the rest after
//                                     rule.releaseBody()
//   { drop: true }                    close the connection without an answer
//   { delayMs }                       answer normally, that much later
//   { lateMs }                        do the work at once, answer that much later (or at
//                                     rule.release(), if sooner)
//   { lose: true }                    do the work, then close the connection without an answer
//                                     (an answer lost on its way back)
// stall and delayMs combine with the others (first wait, then fail). An HTTP-level rule that names a
// `method` applies only to API requests that hold a call of that method; one with `when` only to
// requests whose parsed JSON body it accepts (`when(body)` true), e.g. the list of one folder; one
// with `path` only to requests whose path holds that text (e.g. one photo under /bg/).
// `rule.arrived` resolves when the first request it applies to has come in.
const HTTP_BEHAVIOURS = ['status', 'stall', 'stallBody', 'drop', 'delayMs', 'lateMs', 'lose'];

export class FaultRule {
  constructor(spec) {
    Object.assign(this, spec);
    this.route = spec.route || (spec.methodError ? 'api' : 'any');
    this.remaining = spec.times ?? 1;
    this.hits = 0;
    this.arrived = new Promise((resolve) => { this.markArrived = resolve; });
    this.released = new Promise((resolve) => { this.release = resolve; });
    this.bodyReleased = new Promise((resolve) => { this.releaseBody = resolve; });
  }

  matchesRoute(route, body, path = '') {
    if (this.remaining <= 0 || (this.route !== 'any' && this.route !== route)) return false;
    if (this.path && !String(path).includes(this.path)) return false;
    if (!this.when) return true;
    try {
      return Boolean(this.when(body));
    } catch {
      return false;
    }
  }

  use() {
    this.remaining -= 1;
    this.hits += 1;
    this.markArrived();
    return this;
  }
}

export class Faults {
  constructor() {
    this.rules = [];
  }

  add(spec) {
    if (spec.methodError && !spec.method) throw new Error('a method error needs the method it replaces');
    const rule = new FaultRule(spec);
    this.rules.push(rule);
    return rule;
  }

  // The HTTP-level rule that applies to a request of this route, if any.
  forRequest(route, methods = [], body = null, path = '') {
    const rule = this.rules.find((r) => !r.methodError && r.matchesRoute(route, body, path) && HTTP_BEHAVIOURS.some((b) => b in r) &&
      (!r.method || methods.includes(r.method)));
    return rule ? rule.use() : null;
  }

  // The method error that replaces a call of this method, if any.
  forMethod(name) {
    const rule = this.rules.find((r) => r.methodError && r.method === name && r.remaining > 0);
    return rule ? rule.use() : null;
  }

  clear() {
    for (const rule of this.rules) {
      rule.release();
      rule.releaseBody();
    }
    this.rules = [];
  }
}

export function htmlErrorPage(status) {
  return `<!DOCTYPE html>\n<html><head><title>${status} Error</title></head>\n` +
    `<body><center><h1>${status} Error</h1></center><hr><center>nginx</center></body></html>\n`;
}
