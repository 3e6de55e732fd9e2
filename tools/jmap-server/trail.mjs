// The trace fields a delivered message carries above its own header: the Received hops from the
// sender's submission server through the service's exchanger to the mailbox, the exchanger's
// authentication results, the sender's DKIM signature and the spam filter's verdict.
//
// `deliveryTrail` makes them for one message from its sender, recipient and arrival time; the same
// message always gets the same trail. `kind` chooses what the trail shows:
//   normal     three hops, all encrypted, SPF, DKIM and DMARC pass, the filter says ham
//   slow       the exchanger held the message for minutes (a slow hop)
//   very-slow  a hop of over a quarter of an hour
//   skew       the sender's clock is ahead, so the next hop looks earlier than the one before
//   plain      the sender's server delivered without TLS
//   spam       an unknown server, SPF softfail, no signature, DMARC fail, the filter says spam
// A test gives its own fields instead (`trace` of a message: [{name, value}], topmost first).

const MX = 'mx1.pelora.example';
const STORE = 'store.pelora.example';
const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function hash(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return h;
}

// A small deterministic random source: the same seed gives the same numbers in [0, 1).
export function stream(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// An RFC 5322 date of `ms` as a clock in the zone `offset` (minutes east of UTC) shows it.
export function zonedDate(ms, offset = 0, zoneName = '') {
  const d = new Date(ms + offset * 60000);
  const two = (n) => String(n).padStart(2, '0');
  const sign = offset < 0 ? '-' : '+';
  const zone = `${sign}${two(Math.floor(Math.abs(offset) / 60))}${two(Math.abs(offset) % 60)}`;
  return `${DAYS[d.getUTCDay()]}, ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} `
    + `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())} ${zone}${zoneName ? ` (${zoneName})` : ''}`;
}

const ZONES = [[0, 'UTC'], [60, 'CET'], [-300, 'EST'], [-480, 'PST'], [330, 'IST'], [180, 'EAT']];

function letters(rnd, n, alphabet = B64) {
  let out = '';
  for (let i = 0; i < n; i += 1) out += alphabet[Math.floor(rnd() * alphabet.length)];
  return out;
}

// A long base64 value folded the way signers fold it.
function folded(value) {
  return value.replace(/.{64}(?=.)/g, '$&\r\n\t ');
}

// The trace fields and the sending time (ms) of a message that arrived at `receivedAt` (ms).
export function deliveryTrail({ sender, recipient, receivedAt, kind = 'normal', key = '' }) {
  const rnd = stream(hash(`${sender}|${recipient}|${receivedAt}|${key}`));
  const domain = String(sender).split('@')[1] || 'example.org';
  const n = hash(domain);
  const ip = kind === 'spam' ? `203.0.113.${(n % 200) + 20}` : `198.51.100.${(n % 200) + 20}`;
  const ip6 = `2001:db8:${(n % 0xfff).toString(16)}::${((n >> 12) % 0xff).toString(16)}`;
  const senderHost = kind === 'spam' ? `host-${ip.replace(/\./g, '-')}.dynamic.example` : `smtp.${domain}`;
  const [offset, zoneName] = ZONES[n % ZONES.length];
  const id = () => letters(rnd, 12, 'ABCDEFGHJKLMNPQRSTUVWXYZ0123456789');

  // The hops' times, newest last: submission, exchanger, mailbox.
  let mxDelay = 1 + Math.floor(rnd() * 4);
  if (kind === 'slow') mxDelay = 190 + Math.floor(rnd() * 200);
  if (kind === 'very-slow') mxDelay = 1300 + Math.floor(rnd() * 900);
  const storeDelay = 1 + Math.floor(rnd() * 2);
  const tStore = receivedAt;
  const tMx = tStore - storeDelay * 1000;
  let tSubmit = tMx - mxDelay * 1000;
  const sentAt = tSubmit - (2 + Math.floor(rnd() * 20)) * 1000;
  // A sender clock running ahead stamps its hop after the exchanger's.
  if (kind === 'skew') tSubmit = tMx + (40 + Math.floor(rnd() * 60)) * 1000;

  const selector = `s${2024 + (n % 3)}`;
  const spf = kind === 'spam'
    ? `spf=softfail (${MX}: domain of transitioning ${sender} does not designate ${ip} as permitted sender) smtp.mailfrom=${sender}`
    : `spf=pass (${MX}: domain of ${sender} designates ${ip} as permitted sender) smtp.mailfrom=${sender}`;
  const dkim = kind === 'spam' ? 'dkim=none' : `dkim=pass header.d=${domain} header.s=${selector} header.b=${letters(rnd, 8)}`;
  const dmarc = kind === 'spam'
    ? `dmarc=fail reason="SPF not aligned (relaxed), No valid DKIM" (p=reject sp=reject dis=quarantine) header.from=${domain}`
    : `dmarc=pass (p=quarantine sp=quarantine dis=none) header.from=${domain}`;
  const spam = kind === 'spam'
    ? [
      ['X-Spam-Flag', 'YES'],
      ['X-Spam-Score', '14.9'],
      ['X-Spam-Level', '**************'],
      ['X-Spam-Status', 'Yes, score=14.9 required=5.0 tests=BAYES_99,DMARC_REJECT,\r\n\tFREEMAIL_FORGED_REPLYTO,HTML_MESSAGE,RDNS_DYNAMIC,SPF_SOFTFAIL,\r\n\tURIBL_ABUSE_SURBL autolearn=spam version=3.4.6'],
    ]
    : [
      ['X-Spam-Flag', 'NO'],
      ['X-Spam-Score', '-0.8'],
      ['X-Spam-Status', 'No, score=-0.8 required=5.0 tests=DKIM_SIGNED,DKIM_VALID,\r\n\tDKIM_VALID_AU,DKIM_VALID_EF,SPF_HELO_NONE,SPF_PASS autolearn=ham\r\n\tversion=3.4.6'],
    ];

  const tls = kind === 'plain' ? '' : '\r\n\t(using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384 (256/256 bits)\r\n\t key-exchange X25519 server-signature RSA-PSS (2048 bits))';
  const mxWith = kind === 'plain' || kind === 'spam' ? 'ESMTP' : 'ESMTPS';
  const fields = [
    ['Return-Path', `<${sender}>`],
    ['Delivered-To', recipient],
    ['Received', `from ${MX} (${MX} [10.0.4.11])\r\n\tby ${STORE} (Pelora Store) with LMTP id ${id()}\r\n\tfor <${recipient}>; ${zonedDate(tStore)}`],
    ...spam,
    ['Authentication-Results', `${MX};\r\n\t${dkim};\r\n\t${spf};\r\n\t${dmarc}`],
    ['Received', `from ${senderHost} (${senderHost} [${ip}])${kind === 'spam' ? '' : tls}\r\n\tby ${MX} (Postfix) with ${mxWith} id ${id()}\r\n\tfor <${recipient}>; ${zonedDate(tMx)}`],
  ];
  if (kind !== 'spam') {
    fields.push(['DKIM-Signature', folded(`v=1; a=rsa-sha256; c=relaxed/relaxed; d=${domain}; s=${selector}; t=${Math.floor(sentAt / 1000)}; h=from:to:subject:date:message-id; bh=${letters(rnd, 43)}=; b=${letters(rnd, 342)}==`)]);
    fields.push(['Received', `from [IPv6:${ip6}] (unknown [IPv6:${ip6}])\r\n\tby smtp.${domain} with ESMTPSA id ${id()}\r\n\tfor <${recipient}> (version=TLS1_3 cipher=TLS_AES_128_GCM_SHA256);\r\n\t${zonedDate(tSubmit, offset, zoneName)}`]);
  }
  return { trace: fields.map(([name, value]) => ({ name, value })), sentAt };
}

// The kind of trail a demo message gets: mostly normal ones, and a few of each other kind.
export function demoTrailKind(key, junk) {
  if (junk) return 'spam';
  const h = hash(key) % 20;
  if (h === 0) return 'very-slow';
  if (h <= 2) return 'slow';
  if (h === 3) return 'skew';
  if (h === 4) return 'plain';
  return 'normal';
}

// A demo message as delivered: messages from others get a trail (the ones in Junk a spam one) and
// a sending time before their arrival; the account's own messages and drafts stay as they are.
export function demoDelivery(spec, ownAddress) {
  const sender = spec.from?.[0]?.email;
  const keywords = [].concat(spec.keywords ?? []);
  if (!sender || sender === ownAddress || keywords.includes('$draft') || spec.trace) return spec;
  const receivedAt = spec.receivedAt ?? Date.now();
  const key = `${spec.subject ?? ''}|${receivedAt}`;
  const kind = demoTrailKind(key, keywords.includes('$junk'));
  const { trace, sentAt } = deliveryTrail({ sender, recipient: spec.to?.[0]?.email ?? ownAddress, receivedAt, kind, key });
  return { ...spec, trace, sentAt: spec.sentAt ?? sentAt };
}
