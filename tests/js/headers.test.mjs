// The header parser of the "Show original" view: tables of the edge cases of every function
// (folding, encoded words in many charsets, broken words, the current and obsolete date forms,
// Received trails with slow hops and clock skew, authentication results, spam headers, folding of
// the raw source), and a property test: generated and mutated header blocks never make a function
// throw, and hostile blocks of a megabyte are read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../webmail/headers.js';
// A deterministic random source, so that a failure can be replayed.
import { stream as random } from '../../tools/jmap-server/trail.mjs';
import { HOSTILE_SHAPES, HOSTILE_UNITS, fill, readValue } from '../support/hostile-headers.mjs';

const iso = (result) => (result ? [result.date.toISOString(), result.offset] : null);
const fields = (...lines) => H.parseHeaders(lines.join('\r\n'));

test('splitMessage cuts at the first empty line', () => {
  const cases = [
    ['A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore', 'A: 1\r\nB: 2', 'body\r\n\r\nmore'],
    ['A: 1\nB: 2\n\nbody', 'A: 1\nB: 2', 'body'],
    ['A: 1\r\n\nbody', 'A: 1', 'body'],
    ['A: 1\nB: 2', 'A: 1\nB: 2', ''],
    ['', '', ''],
    [null, '', ''],
    ['\r\n\r\nonly body', '', 'only body'],
  ];
  for (const [raw, head, body] of cases) assert.deepEqual(H.splitMessage(raw), { head, body }, JSON.stringify(raw));
});

test('parseHeaders: fields, folding and bad lines', () => {
  const cases = [
    ['Subject: Hello\r\n  world', [{ name: 'Subject', value: 'Hello world', raw: 'Subject: Hello\n  world', bad: false }]],
    ['Subject: a\n\tb\n c', [{ name: 'Subject', value: 'a b c', raw: 'Subject: a\n\tb\n c', bad: false }]],
    ['X-Empty:\n   \nTo: b', [
      { name: 'X-Empty', value: '', raw: 'X-Empty:\n   ', bad: false },
      { name: 'To', value: 'b', raw: 'To: b', bad: false }]],
    ['Subject : spaced name', [{ name: 'Subject', value: 'spaced name', raw: 'Subject : spaced name', bad: false }]],
    ['no colon here', [{ name: '', value: 'no colon here', raw: 'no colon here', bad: true }]],
    [': empty name', [{ name: '', value: ': empty name', raw: ': empty name', bad: true }]],
    ['Bad Name: x', [{ name: '', value: 'Bad Name: x', raw: 'Bad Name: x', bad: true }]],
    ['  leading continuation', [{ name: '', value: 'leading continuation', raw: '  leading continuation', bad: true }]],
    ['A: 1\n\nB: 2', [{ name: 'A', value: '1', raw: 'A: 1', bad: false }, { name: 'B', value: '2', raw: 'B: 2', bad: false }]],
    ['Ünïcode: x', [{ name: '', value: 'Ünïcode: x', raw: 'Ünïcode: x', bad: true }]],
    ['', []],
  ];
  for (const [head, expected] of cases) assert.deepEqual(H.parseHeaders(head), expected, head);
});

test('header and headerAll read values by name, any case, topmost first', () => {
  const list = fields('Received: one', 'received: two', 'X: 1', 'oops');
  assert.deepEqual(H.headerAll(list, 'RECEIVED'), ['one', 'two']);
  assert.equal(H.header(list, 'Received'), 'one');
  assert.equal(H.header(list, 'Missing'), '');
  assert.deepEqual(H.headerAll(list, ''), []);
  assert.deepEqual(H.headerAll(null, 'X'), []);
});

test('decodeWords: RFC 2047 words in the charsets the page knows', () => {
  const cases = [
    ['plain text, no words', 'plain text, no words'],
    ['=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=', 'é'],
    ['=?utf-8?b?w6k=?=', 'é'],
    ['=?UTF-8?B?w6k?=', 'é'],
    ['=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=', 'Grüße aus Köln'],
    ['=?ISO-8859-1?Q?Caf=E9?= au lait', 'Café au lait'],
    ['=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?=', 'Привет'],
    ['=?iso-8859-2?Q?=A3=F3d=BC?=', 'Łódź'],
    ['=?KOI8-R?B?8NLJ18XU?=', 'Привет'],
    ['=?Shift_JIS?B?k/qWe4zq?=', '日本語'],
    ['=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=', '日本語'],
    ['=?EUC-KR?B?x9Gxub7u?=', '한국어'],
    ['=?GB18030?B?1tDOxA==?=', '中文'],
    ['=?Big5?B?pKSk5Q==?=', '中文'],
    ['=?UTF-8*en?Q?Hello?=', 'Hello'],
    ['=?x-unknown?Q?caf=C3=A9?=', 'café'],
    ['=?x-unknown?Q?caf=E9?=', ''],
    ['=?UTF-8?B?QUJDR?=', '=?UTF-8?B?QUJDR?='],
    ['=?UTF-8?X?abc?=', '=?UTF-8?X?abc?='],
    ['=?UTF-8?Q?unclosed', '=?UTF-8?Q?unclosed'],
    ['=?UTF-8?Q?has space?=', '=?UTF-8?Q?has space?='],
    ['=??Q?abc?=', '=??Q?abc?='],
    ['=?UTF-8?Q??=', ''],
    ['a =?UTF-8?Q?b?= c', 'a b c'],
    ['=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=', 'ab'],
    ['=?UTF-8?Q?a?= x =?UTF-8?Q?b?=', 'a x b'],
    ['=?UTF-8?B?QUJDR?= =?UTF-8?Q?b?=', '=?UTF-8?B?QUJDR?= b'],
    ['=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=', 'éé'],
    ['=?UTF-8?Q?=C3?= =?ISO-8859-1?Q?=A9?=', '\ufffd©'],
    ['=?UTF-8?Q?a=3?=', 'a=3'],
    ['=?UTF-8?B?8J+Ygw==?=', '😃'],
    ['=?UTF-8?B?8J+Y?= =?UTF-8?B?gw==?=', '😃'],
    ['=?UTF-8?Q?<img_src=3Dx_onerror=3Dalert(1)>?=', '<img src=x onerror=alert(1)>'],
  ];
  for (const [input, expected] of cases) assert.equal(H.decodeWords(input), expected, input);
});

test('stripComments removes nested comments and keeps what is outside them', () => {
  const cases = [
    ['a (comment) b', 'a  b'],
    ['a (outer (inner) still) b', 'a  b'],
    ['a (escaped \\) paren) b', 'a  b'],
    ['a (escaped \\( open) b', 'a  b'],
    ['stray ) kept', 'stray ) kept'],
    ['back\\slash (x) kept', 'back\\slash  kept'],
    ['open (never closed', 'open '],
    ['', ''],
  ];
  for (const [input, expected] of cases) assert.equal(H.stripComments(input), expected, input);
});

test('parseDate reads RFC 5322 dates, the obsolete forms and ISO date-times', () => {
  const cases = [
    ['Thu, 27 Nov 2026 10:04:05 +0300 (EAT)', ['2026-11-27T07:04:05.000Z', 180]],
    ['Thu, 27 Nov 26 10:04 EAT', ['2026-11-27T07:04:00.000Z', 180]],
    ['Thu, 27 Nov 2026 10:04:05', ['2026-11-27T10:04:05.000Z', null]],
    ['32 Nov 2026 10:04:05 +0000', null],
    ['0 Nov 2026 10:04:05 +0000', null],
    ['27 Nov 2026 24:00:00 +0000', null],
    ['27 Nov 2026 10:60:00 +0000', null],
    ['27 Nov 2026 10:04:61 +0000', null],
    ['27 Nov 2026 23:59:60 +0000', ['2026-11-27T23:59:59.000Z', 0]],
    ['27 Nov 2026 10:04:05.123 +0000', ['2026-11-27T10:04:05.000Z', 0]],
    ['1 Jan 2027 00:30:00 -0800', ['2027-01-01T08:30:00.000Z', -480]],
    ['1 Jan 2027 00:30:00 +05:30', ['2026-12-31T19:00:00.000Z', 330]],
    ['1 Jan 2027 00:30:00 -0000', ['2027-01-01T00:30:00.000Z', 0]],
    ['Mon, 2 Mar 2026 9:05:00 PDT', ['2026-03-02T16:05:00.000Z', -420]],
    ['2 Mar 2026 09:05:00 EST', ['2026-03-02T14:05:00.000Z', -300]],
    ['2 Mar 2026 09:05:00 IST', ['2026-03-02T03:35:00.000Z', 330]],
    ['2 Mar 2026 09:05:00 XYZ', ['2026-03-02T09:05:00.000Z', 0]],
    ['2 Mar 2026 09:05:00 GMT', ['2026-03-02T09:05:00.000Z', 0]],
    ['2 Mar 99 09:05:00 +0000', ['1999-03-02T09:05:00.000Z', 0]],
    ['2 Mar 49 09:05:00 +0000', ['2049-03-02T09:05:00.000Z', 0]],
    ['2 Mar 50 09:05:00 +0000', ['1950-03-02T09:05:00.000Z', 0]],
    ['2 Mar 126 09:05:00 +0000', ['2026-03-02T09:05:00.000Z', 0]],
    ['02-Mar-2026 09:05:00 +0000', ['2026-03-02T09:05:00.000Z', 0]],
    ['2 March 2026 09:05:00 +0000', ['2026-03-02T09:05:00.000Z', 0]],
    ['2 MAR 2026 09:05:00 +0000', ['2026-03-02T09:05:00.000Z', 0]],
    ['2 MARCH 2026 09:05:00 +0000', null],
    ['2 Foo 2026 09:05:00 +0000', null],
    ['30 Feb 2026 12:00:00 +0000', ['2026-03-02T12:00:00.000Z', 0]],
    ['Thu,\r\n\t27 Nov 2026\r\n 10:04:05 +0100', ['2026-11-27T09:04:05.000Z', 60]],
    ['Thu,27 Nov 2026 10:04:05 +0000', ['2026-11-27T10:04:05.000Z', 0]],
    ['2026-11-27T10:04:05Z', ['2026-11-27T10:04:05.000Z', null]],
    ['2026-11-27T10:04:05+02:00', ['2026-11-27T08:04:05.000Z', null]],
    ['2026-13-27T10:04:05Z', null],
    ['(only a comment)', null],
    ['', null],
    [undefined, null],
    ['yesterday', null],
  ];
  for (const [input, expected] of cases) assert.deepEqual(iso(H.parseDate(input)), expected, String(input));
  // An ISO date-time without a zone is the device's local time.
  assert.equal(H.parseDate('2026-11-27T10:04').date.getTime(), new Date(2026, 10, 27, 10, 4).getTime());
});

test('parseReceived reads the clauses, the sender address, TLS and the date', () => {
  const base = { from: '', fromDetail: '', fromIp: '', by: '', byDetail: '', with: '', id: '', for: '', tls: '', date: null, offset: null, rawDate: '' };
  const cases = [
    ['from mail.example.org (mail.example.org [192.0.2.7]) by mx.pelora.example with ESMTPS id 4AbC for <demo@pelora.example>; Thu, 27 Nov 2026 10:04:05 +0000',
      { from: 'mail.example.org', fromDetail: 'mail.example.org [192.0.2.7]', fromIp: '192.0.2.7', by: 'mx.pelora.example', with: 'ESMTPS', id: '4AbC', for: 'demo@pelora.example', date: '2026-11-27T10:04:05.000Z', offset: 0, rawDate: 'Thu, 27 Nov 2026 10:04:05 +0000' }],
    ['from out.example.net (out.example.net. [2001:db8::25])\r\n        by mx.google.com with ESMTPS id x12si\r\n        for <a@b.example>\r\n        (version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\r\n        Mon, 2 Mar 2026 09:05:00 -0800 (PST)',
      { from: 'out.example.net', fromDetail: 'out.example.net. [2001:db8::25]', fromIp: '2001:db8::25', by: 'mx.google.com', with: 'ESMTPS', id: 'x12si', for: 'a@b.example', tls: 'TLS 1.3 TLS_AES_256_GCM_SHA384', date: '2026-03-02T17:05:00.000Z', offset: -480, rawDate: 'Mon, 2 Mar 2026 09:05:00 -0800 (PST)' }],
    ['from relay.example.com (relay.example.com [IPv6:2001:db8::1]) (using TLSv1.3 with cipher TLS_AES_128_GCM_SHA256 (128/128 bits)) (No client certificate requested) by mx.example.org (Postfix) with ESMTPS id 4Q; Tue, 3 Mar 2026 10:00:00 +0100 (CET)',
      { from: 'relay.example.com', fromDetail: 'relay.example.com [IPv6:2001:db8::1] using TLSv1.3 with cipher TLS_AES_128_GCM_SHA256 (128/128 bits) No client certificate requested', fromIp: '2001:db8::1', by: 'mx.example.org', byDetail: 'Postfix', with: 'ESMTPS', id: '4Q', tls: 'TLS 1.3 TLS_AES_128_GCM_SHA256', date: '2026-03-03T09:00:00.000Z', offset: 60, rawDate: 'Tue, 3 Mar 2026 10:00:00 +0100 (CET)' }],
    ['by mx.example.org (Dovecot) with LMTP id abc for <me@example.org>; Tue, 3 Mar 2026 10:00:01 +0100',
      { by: 'mx.example.org', byDetail: 'Dovecot', with: 'LMTP', id: 'abc', for: 'me@example.org', date: '2026-03-03T09:00:01.000Z', offset: 60, rawDate: 'Tue, 3 Mar 2026 10:00:01 +0100' }],
    ['(qmail 1234 invoked by uid 89) from unknown by host.example with SMTP; 3 Mar 2026 10:00:00 -0000',
      { from: 'unknown', fromDetail: 'qmail 1234 invoked by uid 89', by: 'host.example', with: 'SMTP', date: '2026-03-03T10:00:00.000Z', offset: 0, rawDate: '3 Mar 2026 10:00:00 -0000' }],
    ['from [198.51.100.9] (helo=client) by smtp.example with esmtpsa (TLS1.2) tls TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384 (Exim 4.96) id 1x; Tue, 3 Mar 2026 10:00:00 +0000',
      { from: '[198.51.100.9]', fromDetail: 'helo=client', fromIp: '198.51.100.9', by: 'smtp.example', with: 'esmtpsa tls TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384', id: '1x', tls: 'TLS 1.2', date: '2026-03-03T10:00:00.000Z', offset: 0, rawDate: 'Tue, 3 Mar 2026 10:00:00 +0000' }],
    ['from a.example (a.example [192.0.2.1]; comment; with semicolons) by b.example via HTTP with HTTPS id q; Wed, 4 Mar 2026 12:00:00 +0000',
      { from: 'a.example', fromDetail: 'a.example [192.0.2.1]; comment; with semicolons', fromIp: '192.0.2.1', by: 'b.example', via: 'HTTP', with: 'HTTPS', id: 'q', date: '2026-03-04T12:00:00.000Z', offset: 0, rawDate: 'Wed, 4 Mar 2026 12:00:00 +0000' }],
    ['from by by b.example with id with; not a date',
      { from: 'by', by: 'b.example', with: 'id', rawDate: 'not a date' }],
    ['from localhost (localhost [127.0.0.1]) by mail.example (SSLv3 cipher RC4-MD5)',
      { from: 'localhost', fromDetail: 'localhost [127.0.0.1]', fromIp: '127.0.0.1', by: 'mail.example', byDetail: 'SSLv3 cipher RC4-MD5', tls: 'SSLv3 RC4-MD5' }],
    ['from x (a \\) b) by y; 1 Jan 2026 00:00:00 +0000',
      { from: 'x', fromDetail: 'a ) b', by: 'y', date: '2026-01-01T00:00:00.000Z', offset: 0, rawDate: '1 Jan 2026 00:00:00 +0000' }],
    ['', {}],
  ];
  for (const [input, expected] of cases) {
    const hop = H.parseReceived(input);
    const want = { ...base, ...expected, raw: input.replace(/\s+/g, ' ').trim() };
    const got = { ...hop, date: hop.date ? hop.date.toISOString() : null };
    assert.deepEqual(got, want, input);
  }
});

test('hopTransport: protocol label, secure and local hops', () => {
  const cases = [
    [{ with: 'ESMTPS', tls: '', from: 'a', fromDetail: '', fromIp: '' }, { label: 'ESMTPS', proto: 'ESMTPS', secure: true, local: false }],
    [{ with: 'esmtpsa', tls: 'TLS 1.3', from: 'a' }, { label: 'ESMTPSA · TLS 1.3', proto: 'ESMTPSA', secure: true, local: false }],
    [{ with: 'SMTP', tls: '', from: 'outside.example', fromIp: '192.0.2.1' }, { label: 'SMTP', proto: 'SMTP', secure: false, local: false }],
    [{ with: 'ESMTP', tls: 'TLS 1.2', from: 'a' }, { label: 'ESMTP · TLS 1.2', proto: 'ESMTP', secure: true, local: false }],
    [{ with: 'UTF8SMTPTLS x', tls: 'TLS 1.2', from: 'a' }, { label: 'UTF8SMTPTLS', proto: 'UTF8SMTPTLS', secure: true, local: false }],
    [{ with: 'LMTP', tls: '', from: 'mx.example' }, { label: 'LMTP', proto: 'LMTP', secure: false, local: true }],
    [{ with: 'SMTP', tls: '', from: 'x', fromDetail: 'localhost [127.0.0.1]' }, { label: 'SMTP', proto: 'SMTP', secure: false, local: true }],
    [{ with: 'SMTP', tls: '', from: '', fromDetail: '[::1]' }, { label: 'SMTP', proto: 'SMTP', secure: false, local: true }],
    [{ with: 'SMTP', tls: '', from: 'notlocalhost.example' }, { label: 'SMTP', proto: 'SMTP', secure: false, local: false }],
    [{ with: '', tls: '', from: '', fromIp: '' }, { label: '—', proto: '', secure: false, local: true }],
    [null, { label: '—', proto: '', secure: false, local: true }],
  ];
  for (const [hop, expected] of cases) assert.deepEqual(H.hopTransport(hop), expected, JSON.stringify(hop));
});

test('receivedTrail: oldest hop first, delays and flags', () => {
  const hop = (by, time, extra = 'with ESMTPS') => `Received: from ${by}-in (x [192.0.2.1]) by ${by} ${extra}; ${time}`;
  const cases = [
    // Three hops 10:00:00, 10:02:30, 10:02:20 (the topmost field is the newest).
    [[hop('c', '27 Nov 2026 10:02:20 +0000'), hop('b', '27 Nov 2026 10:02:30 +0000'), hop('a', '27 Nov 2026 10:00:00 +0000')],
      [['a', null, []], ['b', 150, ['slow']], ['c', -10, ['clock']]], 140],
    [[hop('b', '1 Jan 2026 10:00:00 +0000'), hop('a', '1 Jan 2026 10:00:03 +0000')], [['a', null, []], ['b', -3, []]], -3],
    [[hop('b', '1 Jan 2026 10:15:00 +0000'), hop('a', '1 Jan 2026 10:00:00 +0000')], [['a', null, []], ['b', 900, ['very-slow']]], 900],
    [[hop('b', '1 Jan 2026 10:01:59 +0000'), hop('a', '1 Jan 2026 10:00:00 +0000')], [['a', null, []], ['b', 119, []]], 119],
    // An undated hop keeps the last date for the next one, and its own flags come in order.
    [[hop('c', '1 Jan 2026 10:03:00 +0000'), 'Received: from out.example by b with SMTP', hop('a', '1 Jan 2026 10:00:00 +0000')],
      [['a', null, []], ['b', null, ['no-date', 'no-tls']], ['c', 180, ['slow']]], 180],
    [[hop('b', 'garbage date'), hop('a', '1 Jan 2026 10:00:00 +0000')], [['a', null, []], ['b', null, ['no-date']]], null],
    // Different zones are compared as instants.
    [[hop('b', '1 Jan 2026 11:00:30 +0100'), hop('a', '1 Jan 2026 10:00:00 +0000')], [['a', null, []], ['b', 30, []]], 30],
    [[hop('a', '1 Jan 2026 10:00:00 +0000', 'with SMTP')], [['a', null, ['no-tls']]], null],
    [[hop('a', '1 Jan 2026 10:00:00 +0000', 'with LMTP')], [['a', null, []]], null],
    [[], [], null],
  ];
  for (const [lines, expected, total] of cases) {
    const hops = H.receivedTrail(fields(...lines));
    assert.deepEqual(hops.map((h) => [h.by, h.delay, h.flags]), expected, lines.join(' | '));
    assert.equal(H.trailTotal(hops), total);
  }
  const [first] = H.receivedTrail(fields(hop('a', '1 Jan 2026 10:00:00 +0000', '(using TLSv1.3) with SMTP')));
  assert.deepEqual([first.protocol, first.secure, first.local, first.tls], ['SMTP · TLS 1.3', true, false, 'TLS 1.3']);
});

test('formatDelay writes short durations', () => {
  const cases = [[0, '0s'], [45, '45s'], [59.4, '59s'], [185, '3m 05s'], [7440, '2h 04m'], [273600, '3d 4h'],
    [-90, '\u22121m 30s'], [3600, '1h 00m'], [86400, '1d 0h'], [null, '—'], [undefined, '—'], [NaN, '—'], ['45', '—'], [Infinity, '—']];
  for (const [input, expected] of cases) assert.equal(H.formatDelay(input), expected, String(input));
});

test('parseAuthResults reads the service, the instance and every result', () => {
  const r = (method, result, props = {}, comment = '', reason = '') => ({ method, result, props, comment, reason });
  const cases = [
    ['mx.pelora.example; spf=pass smtp.mailfrom=bob@Example.org; dkim=fail header.d=example.org header.s=old; dkim=pass header.d=example.org header.s=s2026; dmarc=pass (p=REJECT) header.from=example.org',
      { authserv: 'mx.pelora.example', instance: null, results: [
        r('spf', 'pass', { 'smtp.mailfrom': 'bob@Example.org' }),
        r('dkim', 'fail', { 'header.d': 'example.org', 'header.s': 'old' }),
        r('dkim', 'pass', { 'header.d': 'example.org', 'header.s': 's2026' }),
        r('dmarc', 'pass', { 'header.from': 'example.org' }, 'p=REJECT')] }],
    ['i=2; mx.google.com;\r\n       dkim=pass header.i=@Example.com header.s=sel header.b="ab;cd";\r\n       spf=softfail (google.com: domain of transitioning x@y.example does not designate 198.51.100.4 as permitted sender) smtp.mailfrom=x@y.example',
      { authserv: 'mx.google.com', instance: 2, results: [
        r('dkim', 'pass', { 'header.i': '@Example.com', 'header.s': 'sel', 'header.b': 'ab;cd' }),
        r('spf', 'softfail', { 'smtp.mailfrom': 'x@y.example' }, 'google.com: domain of transitioning x@y.example does not designate 198.51.100.4 as permitted sender')] }],
    ['spf=pass smtp.helo=mail.example; dkim=none', { authserv: '', instance: null, results: [r('spf', 'pass', { 'smtp.helo': 'mail.example' }), r('dkim', 'none')] }],
    ['mx.example 1; spf=neutral', { authserv: 'mx.example', instance: null, results: [r('spf', 'neutral')] }],
    ['mx.example spf=fail smtp.mailfrom=a@b.example', { authserv: 'mx.example', instance: null, results: [r('spf', 'fail', { 'smtp.mailfrom': 'a@b.example' })] }],
    ['mx.example; none', { authserv: 'mx.example', instance: null, results: [] }],
    ['mx.example; dkim=fail reason="signature verification failed" header.d=a.example; dmarc=fail reason=policy (p=reject sp=none) policy.dmarc=reject',
      { authserv: 'mx.example', instance: null, results: [
        r('dkim', 'fail', { 'header.d': 'a.example' }, '', 'signature verification failed'),
        r('dmarc', 'fail', { 'policy.dmarc': 'reject' }, 'p=reject sp=none', 'policy')] }],
    ['mx.example; dkim/1 = pass header.d = a.example; iprev=pass policy.iprev=192.0.2.1 (mail.a.example); = broken; 42=',
      { authserv: 'mx.example', instance: null, results: [
        r('dkim', 'pass', { 'header.d': 'a.example' }),
        r('iprev', 'pass', { 'policy.iprev': '192.0.2.1' }, 'mail.a.example')] }],
    ['x=1; spf=pass', { authserv: 'x=1', instance: null, results: [r('spf', 'pass')] }],
    ['i=1', { authserv: '', instance: 1, results: [] }],
    ['', { authserv: '', instance: null, results: [] }],
    ['  ;  ; ', { authserv: '', instance: null, results: [] }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(H.parseAuthResults(input), expected, input);
});

test('parseReceivedSpf and verdictKind', () => {
  assert.deepEqual(
    H.parseReceivedSpf('Softfail (mailfrom) identity=mailfrom; client-ip=198.51.100.4; helo=mail.y.example; envelope-from="x@y.example"; receiver=mx.example'),
    { result: 'softfail', comment: 'mailfrom', props: { identity: 'mailfrom', 'client-ip': '198.51.100.4', helo: 'mail.y.example', 'envelope-from': 'x@y.example', receiver: 'mx.example' } });
  assert.equal(H.parseReceivedSpf('(no result) pass'), null);
  assert.equal(H.parseReceivedSpf(''), null);
  assert.equal(H.parseReceivedSpf('pass2 client-ip=1.2.3.4'), null);
  const kinds = [['pass', 'pass'], ['PASS', 'pass'], ['fail', 'fail'], ['permerror', 'fail'], ['softfail', 'fail'], ['neutral', 'other'],
    ['none', 'other'], ['temperror', 'other'], ['policy', 'other'], ['unverified', 'other'], ['', 'other'], [null, 'other']];
  for (const [input, expected] of kinds) assert.equal(H.verdictKind(input), expected, String(input));
});

test('authSummary picks SPF, DKIM and DMARC in order of trust', () => {
  const pick = (summary) => Object.fromEntries(Object.entries(summary).map(([k, v]) => {
    const { all, ...rest } = v;
    return [k, { ...rest, all: all.length }];
  }));
  const none = { result: 'none', domain: '', ip: '', selector: '', source: '', all: 0 };
  const cases = [
    ['one Authentication-Results with a passing DKIM after a failing one', [
      'Authentication-Results: mx.pelora.example; spf=pass smtp.mailfrom=<Bob@Example.ORG> smtp.remote-ip=192.0.2.7; dkim=fail header.d=example.org header.s=old; dkim=pass header.d=Example.org header.s=s2026; dmarc=pass (p=REJECT) header.from=Example.org'],
    { spf: { result: 'pass', domain: 'example.org', ip: '192.0.2.7', selector: '', source: 'Authentication-Results', all: 1 },
      dkim: { result: 'pass', domain: 'example.org', ip: '', selector: 's2026', source: 'Authentication-Results', all: 2 },
      dmarc: { result: 'pass', domain: 'example.org', ip: '192.0.2.7', selector: '', source: 'Authentication-Results', all: 1, policy: 'REJECT' } }],
    ['only Received-SPF', [
      'Received-SPF: softfail (mx.example: transitioning domain) client-ip=198.51.100.4; envelope-from=x@Y.example; helo=h.example'],
    { spf: { result: 'softfail', domain: 'y.example', ip: '198.51.100.4', selector: '', source: 'Received-SPF', all: 1 },
      dkim: none, dmarc: { ...none, policy: '' } }],
    ['Received-SPF with the address only in its comment and the HELO name', [
      'Received-SPF: pass (mx.example: domain of h.example designates 2001:db8::7 as permitted sender) helo=H.example'],
    { spf: { result: 'pass', domain: 'h.example', ip: '2001:db8::7', selector: '', source: 'Received-SPF', all: 1 },
      dkim: none, dmarc: { ...none, policy: '' } }],
    ['a signature nobody checked', ['DKIM-Signature: v=1; a=rsa-sha256; d=Signer.example; s=k1; b=abc', 'DKIM-Signature: v=1; d=other.example'],
      { spf: none, dkim: { ...none, result: 'unverified', domain: 'signer.example' }, dmarc: { ...none, policy: '' } }],
    ['ARC sets by instance after the plain ones; the IP from an iprev comment', [
      'ARC-Authentication-Results: i=2; arc2.example; dkim=fail header.i=@late.example',
      'ARC-Authentication-Results: i=1; arc1.example; dkim=pass header.i=@Early.example header.s=s1; spf=pass smtp.mailfrom=a.example; dmarc=fail policy.published-domain-policy=quarantine header.from=a.example',
      'Authentication-Results: top.example; iprev=pass (mail.a.example [IPv6:2001:db8::9])'],
    { spf: { result: 'pass', domain: 'a.example', ip: '2001:db8::9', selector: '', source: 'ARC-Authentication-Results', all: 1 },
      dkim: { result: 'pass', domain: 'early.example', ip: '', selector: 's1', source: 'ARC-Authentication-Results', all: 1 },
      dmarc: { result: 'fail', domain: 'a.example', ip: '2001:db8::9', selector: '', source: 'ARC-Authentication-Results', all: 1, policy: 'quarantine' } }],
    ['Authentication-Results win over Received-SPF; the SPF address from the comment', [
      'Authentication-Results: mx.example; spf=fail (sender 192.0.2.66 not allowed) smtp.mailfrom=evil.example; dmarc=none',
      'Received-SPF: pass client-ip=192.0.2.1'],
    { spf: { result: 'fail', domain: 'evil.example', ip: '192.0.2.66', selector: '', source: 'Authentication-Results', all: 1 },
      dkim: none,
      dmarc: { result: 'none', domain: '', ip: '192.0.2.66', selector: '', source: 'Authentication-Results', all: 1, policy: '' } }],
    ['nothing at all', ['Subject: hi'], { spf: none, dkim: none, dmarc: { ...none, policy: '' } }],
  ];
  for (const [name, lines, expected] of cases) assert.deepEqual(pick(H.authSummary(fields(...lines))), expected, name);
});

test('spamSummary reads the spam filters\' headers', () => {
  const cases = [
    [['X-Spam-Status: No, score=1.2 required=5.0 tests=A,B'], { verdict: 'ham', score: 1.2, required: 5, tests: [['A', null], ['B', null]], source: 'X-Spam-Status' }],
    [['X-Spam-Status: Yes, score=12.5 required=5.0 tests=BAYES_99,HTML_MESSAGE,', '\tURIBL_BLACK autolearn=no version=3.4.6'],
      { verdict: 'spam', score: 12.5, required: 5, tests: [['BAYES_99', null], ['HTML_MESSAGE', null], ['URIBL_BLACK', null]], source: 'X-Spam-Status' }],
    [['X-Spam-Status: No, score=-0.1 required=5.0 tests=none autolearn=ham'], { verdict: 'ham', score: -0.1, required: 5, tests: [], source: 'X-Spam-Status' }],
    [['X-Spamd-Result: default: True [16.20 / 15.00]; RULE_A(5.00)[x]'], { verdict: 'spam', score: 16.2, required: 15, tests: [['RULE_A', 5]], source: 'X-Spamd-Result' }],
    [['X-Spam-Result: default: False [2,50 / 15,00]; R_SPF_ALLOW(-0.20)[+ip4]; DMARC_POLICY_ALLOW (-0.50)[a.example]; MIME_GOOD( -0.10 )[text/plain]; x(1.0); AB(1)'],
      { verdict: 'ham', score: 2.5, required: 15, tests: [['R_SPF_ALLOW', -0.2], ['DMARC_POLICY_ALLOW', -0.5], ['MIME_GOOD', -0.1]], source: 'X-Spam-Result' }],
    [['X-Spam-Level: ****'], { verdict: null, score: 4, required: null, tests: [], source: 'X-Spam-Level' }],
    [['X-Spam-Level: **x'], null],
    [['X-Spam-Flag: YES', 'X-Spam-Score: 7.3 / 5.0'], { verdict: 'spam', score: 7.3, required: null, tests: [], source: 'X-Spam-Flag' }],
    [['X-Spam-Flag: NO'], { verdict: 'ham', score: null, required: null, tests: [], source: 'X-Spam-Flag' }],
    [['X-Spam-Score: 3/5'], { verdict: null, score: 3, required: null, tests: [], source: 'X-Spam-Score' }],
    // The status wins; the others only fill what it left unknown.
    [['X-Spam-Status: score=6.1 required=5', 'X-Spam-Flag: NO', 'X-Spamd-Result: default: False [1 / 2]; RULE_B(1.5)'],
      { verdict: 'ham', score: 6.1, required: 5, tests: [['RULE_B', 1.5]], source: 'X-Spam-Status' }],
    [['X-Spam-Status: score=6.1 threshold=5'], { verdict: 'spam', score: 6.1, required: 5, tests: [], source: 'X-Spam-Status' }],
    [['X-Spam-Status: score=abc'], null],
    [['Subject: hello'], null],
  ];
  for (const [lines, expected] of cases) {
    const got = H.spamSummary(fields(...lines));
    const shaped = got && { ...got, tests: got.tests.map((t) => [t.name, t.score]) };
    assert.deepEqual(shaped, expected, lines.join(' | '));
  }
});

test('rawSegments folds long base64 runs and keeps everything else', () => {
  const b64 = 'QUJD'.repeat(19);
  const lines = (n, line = b64) => Array(n).fill(line);
  const shape = (segments) => segments.map((s) => (s.type === 'fold' ? ['fold', s.lines] : ['text', s.text.split('\n').length]));
  const cases = [
    [lines(20).join('\n'), [], [['text', 3], ['fold', 17]]],
    [lines(8).join('\n'), [], [['text', 8]]],
    [lines(9).join('\n'), [], [['text', 3], ['fold', 6]]],
    [['head', ...lines(10), 'QUJD==', 'tail'].join('\n'), [], [['text', 4], ['fold', 8], ['text', 1]]],
    [['head', ...lines(10), 'QUJD', ''].join('\n'), [], [['text', 4], ['fold', 8], ['text', 1]]],
    [['a', ...lines(4), 'b', ...lines(4)].join('\r\n'), [], [['text', 10]]],
    [lines(12, `${b64}\r`).join('\n'), [], [['text', 3], ['fold', 9]]],
    [lines(12, `${b64.slice(0, 39)}`).join('\n'), [], [['text', 12]]],
    [lines(12).join('\n'), [4, 0], [['fold', 12]]],
    [lines(12).join('\n'), [20, 1], [['text', 12]]],
    ['', [], [['text', 1]]],
  ];
  for (const [raw, options, expected] of cases) {
    const segments = H.rawSegments(raw, ...options);
    assert.deepEqual(shape(segments), expected, raw.slice(0, 60));
    assert.equal(segments.map((s) => (s.type === 'fold' ? s.rest : s.text)).join('\n'), raw);
  }
});

// --- property tests ---

const SAMPLE = [
  'Received: from mail.example.org (mail.example.org [192.0.2.7]) (using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384)',
  '\tby mx.pelora.example (Postfix) with ESMTPS id 4AbC for <demo@pelora.example>; Thu, 27 Nov 2026 10:04:05 +0000 (UTC)',
  'Received: by 2002:a05:6a10:1 with SMTP id x; Thu, 27 Nov 2026 10:03:58 -0800 (PST)',
  'ARC-Authentication-Results: i=1; mx.google.com; dkim=pass header.i=@example.org header.s=s1 header.b="a;b"',
  'Authentication-Results: mx.pelora.example; spf=pass (sender 192.0.2.7) smtp.mailfrom=bob@example.org; dkim=pass header.d=example.org; dmarc=pass (p=none) header.from=example.org',
  'Received-SPF: pass (mx: domain of bob@example.org designates 192.0.2.7) client-ip=192.0.2.7; envelope-from="bob@example.org"',
  'DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=s1; b=QUJDRA==',
  'X-Spam-Status: No, score=-1,5 required=5.0 tests=ALL_TRUSTED,', ' BAYES_00 autolearn=ham',
  'X-Spamd-Result: default: False [0.40 / 15.00]; R_SPF_ALLOW(-0.20)[+ip4:192.0.2.0/24]',
  'X-Spam-Level: ***', 'X-Spam-Flag: NO', 'X-Spam-Score: 0.4',
  'Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?ISO-8859-1?B?6Q==?= (x)',
  'From: "Bob (work)" <bob@example.org>', 'Date: Thu, 27 Nov 2026 10:03:55 +0000', 'Message-ID: <a.b@example.org>',
].join('\r\n');
const SPECIALS = ['(', ')', '\\', '"', ';', '=', '?', ':', '@', '<', '>', '[', ']', ' ', '\t', '\r', '\n', '\r\n ', '=?', '?=', 'Q', 'B',
  '%', '*', ',', '.', '-', '+', '0', '9', '\u0000', '\ud800', '😀', 'é', 'Received: ', 'from ', ' by ', ' with ', 'i=', 'Nov ', 'Jan', 'TLS'];

function mutate(source, rnd) {
  let out = source;
  const steps = 1 + Math.floor(rnd() * 12);
  for (let s = 0; s < steps; s += 1) {
    const at = Math.floor(rnd() * (out.length + 1));
    const kind = Math.floor(rnd() * 5);
    if (kind === 0) out = out.slice(0, at) + SPECIALS[Math.floor(rnd() * SPECIALS.length)] + out.slice(at);
    else if (kind === 1) out = out.slice(0, at) + out.slice(at + 1 + Math.floor(rnd() * 20));
    else if (kind === 2) out = out.slice(0, at) + out.slice(at, at + 40) + out.slice(at);
    else if (kind === 3) out = out.slice(0, at) + String.fromCharCode(Math.floor(rnd() * 0x3000)) + out.slice(at + 1);
    else out = out.slice(at) + out.slice(0, at);
  }
  return out;
}

function generated(rnd) {
  const length = Math.floor(rnd() * 300);
  let out = '';
  for (let i = 0; i < length; i += 1) out += SPECIALS[Math.floor(rnd() * SPECIALS.length)];
  return out;
}

// Everything the view reads from one raw message.
function readAll(raw) {
  const { head } = H.splitMessage(raw);
  const list = H.parseHeaders(head);
  for (const field of list) H.decodeWords(field.value);
  const hops = H.receivedTrail(list);
  for (const hop of hops) H.formatDelay(hop.delay);
  H.trailTotal(hops);
  H.parseDate(H.header(list, 'Date'));
  H.authSummary(list);
  H.spamSummary(list);
  for (const value of H.headerAll(list, 'Received-SPF')) H.parseReceivedSpf(value);
  return { list, hops, segments: H.rawSegments(raw) };
}

test('no function throws on generated and mutated headers, and the results keep their shape', () => {
  const rnd = random(20261217);
  const singles = [H.splitMessage, H.parseHeaders, H.decodeWords, H.stripComments, H.parseDate, H.parseReceived,
    H.hopTransport, H.formatDelay, H.parseAuthResults, H.parseReceivedSpf, H.verdictKind, H.authSummary,
    H.spamSummary, H.receivedTrail, H.trailTotal, H.rawSegments];
  const odd = [undefined, null, 0, NaN, {}, [], [null], [{ name: 'Received', value: 7 }], { toString() { throw new Error('no'); } },
    Symbol('s'), 12n, () => 1, [{ name: 'Received', value: 'from a; 1 Jan 2026 00:00:00 +0000', date: 'x' }]];
  for (const value of odd) {
    for (const fn of singles) assert.doesNotThrow(() => fn(value), `${fn.name}(${typeof value})`);
    assert.doesNotThrow(() => H.headerAll(value, value));
  }
  for (let round = 0; round < 600; round += 1) {
    const raw = round % 3 === 0 ? generated(rnd) : mutate(`${SAMPLE}\r\n\r\nbody`, rnd);
    let result;
    assert.doesNotThrow(() => {
      result = readAll(raw);
    }, JSON.stringify(raw));
    const { head } = H.splitMessage(raw);
    const expectedLines = head.split('\n').map((l) => l.replace(/\r$/, ''));
    const keptLines = result.list.flatMap((f) => f.raw.split('\n'));
    assert.ok(keptLines.length <= expectedLines.length);
    for (const f of result.list) assert.equal(typeof f.value, 'string');
    for (const hop of result.hops) {
      assert.ok(hop.date === null || !Number.isNaN(hop.date.getTime()));
      assert.ok(hop.delay === null || Number.isInteger(hop.delay));
    }
    const date = H.parseDate(raw.slice(0, 80));
    assert.ok(date === null || (date.date instanceof Date && !Number.isNaN(date.date.getTime())));
    assert.equal(result.segments.map((s) => (s.type === 'fold' ? s.rest : s.text)).join('\n'), raw);
    for (const v of [raw, raw.slice(0, 120)]) {
      assert.doesNotThrow(() => {
        H.decodeWords(v);
        H.stripComments(v);
        H.parseReceived(v);
        H.parseAuthResults(v);
        H.parseReceivedSpf(v);
      }, JSON.stringify(v));
    }
  }
});

test('hostile header blocks of a megabyte are read by every reader', { timeout: 240000 }, () => {
  // How the time grows with the size is measured by bench/headers-linear.mjs.
  for (const unit of HOSTILE_UNITS) {
    const value = fill(unit, 1 << 20);
    assert.doesNotThrow(() => readValue(value), JSON.stringify(unit));
  }
  for (const [label, build] of HOSTILE_SHAPES) assert.doesNotThrow(() => readValue(build(1 << 20)), label);
});
