// The event source of RFC 8620 section 7.3: a text/event-stream per client that tells of changed
// states ("event: state" with a StateChange) of the data types it asked for, and a ping every
// `ping` seconds. Changes made together (one method call changes messages, folders and threads) go
// out as one event.
//
// Tests read `streams` (every connection, open or not) and wait for the next with `next()`; a
// stream's write(bytes) sends raw bytes (to cut events or characters across chunks) and end()
// closes it from the server's side.

export class EventStreams {
  constructor(store) {
    this.streams = [];
    this.waiters = [];
    this.pending = new Map();
    this.listener = (account, type) => this.changed(account, type);
    store.listeners.add(this.listener);
    this.store = store;
  }

  // Opens a stream for GET {eventSourceUrl} (the caller has authenticated the account).
  open({ req, res, account, url, headers }) {
    const types = (url.searchParams.get('types') || '*').split(',').map((t) => t.trim()).filter(Boolean);
    const closeAfter = url.searchParams.get('closeafter') === 'state' ? 'state' : 'no';
    const ping = Math.max(0, Number.parseInt(url.searchParams.get('ping') || '0', 10) || 0);
    res.writeHead(200, {
      ...headers,
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-cache, no-store',
      Connection: 'keep-alive',
    });
    res.flushHeaders();
    let closedResolve;
    const stream = {
      account: account.id,
      types,
      closeAfter,
      ping,
      origin: req.headers.origin ?? null,
      open: true,
      sent: [],
      closed: new Promise((resolve) => { closedResolve = resolve; }),
      write: (bytes) => {
        if (stream.open) res.write(bytes);
      },
      end: () => {
        if (stream.open) res.end();
      },
    };
    // A ping interval of at least 30 seconds keeps the stream alive (RFC 8620 section 7.3).
    const timer = ping > 0 ? setInterval(() => stream.write(`event: ping\ndata: {"interval":${Math.max(ping, 30)}}\n\n`), Math.max(ping, 30) * 1000) : null;
    timer?.unref?.();
    res.on('close', () => {
      stream.open = false;
      clearInterval(timer);
      closedResolve();
    });
    this.streams.push(stream);
    for (const waiter of this.waiters.splice(0)) waiter(stream);
    return stream;
  }

  // The next stream to open.
  next() {
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  changed(account, type) {
    if (!this.pending.has(account)) {
      this.pending.set(account, new Set());
      queueMicrotask(() => this.flush(account));
    }
    this.pending.get(account).add(type);
  }

  flush(account) {
    const types = [...this.pending.get(account)];
    this.pending.delete(account);
    for (const stream of this.streams) {
      if (!stream.open || stream.account !== account.id) continue;
      const wanted = stream.types.includes('*') ? types : types.filter((t) => stream.types.includes(t));
      if (wanted.length === 0) continue;
      const change = { '@type': 'StateChange', changed: { [account.id]: Object.fromEntries(wanted.map((t) => [t, account.state(t)])) } };
      stream.sent.push(change);
      stream.write(`event: state\ndata: ${JSON.stringify(change)}\n\n`);
      if (stream.closeAfter === 'state') stream.end();
    }
  }

  close() {
    this.store.listeners.delete(this.listener);
    for (const stream of this.streams) stream.end();
  }
}
