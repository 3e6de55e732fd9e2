// Messages as the service keeps them: a tree of body parts with their contents, the top-level header
// fields, and the RFC 5322 text written from both (the message's own blob and its size).

const CRLF = '\r\n';
let boundaryCount = 0;

// --- header fields ---

function isPrintableAscii(text) {
  return /^[\x20-\x7e]*$/.test(text);
}

// An RFC 2047 encoded word (Base64, UTF-8) for text that is not plain ASCII; words stay under 75
// characters and never split a character.
export function encodeWords(text) {
  if (isPrintableAscii(text)) return text;
  const words = [];
  let chunk = '';
  for (const ch of text) {
    if (Buffer.byteLength(chunk + ch) > 45) {
      words.push(chunk);
      chunk = '';
    }
    chunk += ch;
  }
  if (chunk) words.push(chunk);
  return words.map((w) => `=?UTF-8?B?${Buffer.from(w).toString('base64')}?=`).join(' ');
}

export function decodeWords(text) {
  return text.replace(/=\?([^?]+)\?([bBqQ])\?([^?]*)\?=(\s+(?==\?))?/g, (m, charset, enc, data) => {
    const bytes = enc.toUpperCase() === 'B'
      ? Buffer.from(data, 'base64')
      : Buffer.from(data.replace(/_/g, ' ').replace(/=([0-9A-Fa-f]{2})/g, (x, h) => String.fromCharCode(parseInt(h, 16))), 'latin1');
    return /^utf-?8$/i.test(charset) ? bytes.toString('utf8') : bytes.toString('latin1');
  });
}

// A header field's value as text: unfolded, encoded words decoded, white space trimmed.
export function headerText(raw) {
  return decodeWords(raw.replace(/\r?\n(?=[ \t])/g, '')).trim();
}

function displayName(name) {
  if (!isPrintableAscii(name)) return encodeWords(name);
  if (/[()<>[\]:;@\\,."]/.test(name)) return `"${name.replace(/(["\\])/g, '\\$1')}"`;
  return name;
}

export function formatAddress({ name, email }) {
  return name ? `${displayName(name)} <${email}>` : email;
}

function formatAddressList(list) {
  return list.map(formatAddress).join(`,${CRLF} `);
}

// RFC 5322 date-time in UTC.
export function formatDate(iso) {
  return new Date(iso).toUTCString().replace(/GMT$/, '+0000');
}

function quoteParam(value) {
  return isPrintableAscii(value) ? `"${value.replace(/(["\\])/g, '\\$1')}"` : `"${encodeWords(value)}"`;
}

// --- body parts ---

// A leaf part: content (Buffer or text), type, and optionally name, disposition, cid, charset.
export function leaf({ type, content, name = null, disposition = null, cid = null, charset }) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(String(content), 'utf8');
  return {
    type,
    charset: charset ?? (type.startsWith('text/') ? 'utf-8' : null),
    name,
    disposition,
    cid,
    language: null,
    location: null,
    content: bytes,
  };
}

export function multipart(subtype, subParts) {
  return { type: `multipart/${subtype}`, subParts, boundary: `=_pelora_${++boundaryCount}_${subtype}` };
}

// The body of a message from its texts and files: text, HTML or both as alternatives, pictures
// referenced by cid beside the HTML, other files as attachments.
export function bodyOf({ text = null, html = null, attachments = [] }) {
  const inline = attachments.filter((a) => a.cid && html !== null);
  const files = attachments.filter((a) => !inline.includes(a));
  let htmlPart = html !== null ? leaf({ type: 'text/html', content: html }) : null;
  if (htmlPart && inline.length) {
    htmlPart = multipart('related', [htmlPart, ...inline.map((a) => leaf({ ...a, disposition: 'inline' }))]);
  }
  const textPart = text !== null ? leaf({ type: 'text/plain', content: text }) : null;
  let body;
  if (textPart && htmlPart) body = multipart('alternative', [textPart, htmlPart]);
  else body = htmlPart || textPart || leaf({ type: 'text/plain', content: '' });
  if (files.length) {
    body = multipart('mixed', [body, ...files.map((a) => leaf({ ...a, disposition: a.disposition || 'attachment' }))]);
  }
  return body;
}

function partHeaders(part) {
  const headers = [];
  let type = part.type;
  if (part.subParts) type += `; boundary="${part.boundary}"`;
  if (part.charset) type += `; charset=${part.charset}`;
  if (part.name && !part.subParts) type += `; name=${quoteParam(part.name)}`;
  headers.push({ name: 'Content-Type', value: ` ${type}` });
  if (!part.subParts) {
    headers.push({ name: 'Content-Transfer-Encoding', value: ` ${transferEncoding(part)}` });
    if (part.disposition) {
      const filename = part.name ? `; filename=${quoteParam(part.name)}` : '';
      headers.push({ name: 'Content-Disposition', value: ` ${part.disposition}${filename}` });
    }
    if (part.cid) headers.push({ name: 'Content-ID', value: ` <${part.cid}>` });
  }
  return headers;
}

function transferEncoding(part) {
  if (!part.type.startsWith('text/')) return 'base64';
  const lines = part.content.toString('latin1').split(/\r?\n/);
  return lines.every((l) => l.length <= 76 && isPrintableAscii(l)) ? '7bit' : 'quoted-printable';
}

function quotedPrintable(bytes) {
  const lines = bytes.toString('latin1').split(/\r?\n/);
  return lines.map((line) => {
    let out = '';
    let width = 0;
    for (let i = 0; i < line.length; i++) {
      const code = line.charCodeAt(i);
      const last = i === line.length - 1;
      let piece = String.fromCharCode(code);
      if (code === 61 || code > 126 || (code < 32 && code !== 9) || (last && (code === 32 || code === 9))) {
        piece = `=${code.toString(16).toUpperCase().padStart(2, '0')}`;
      }
      if (width + piece.length > 75) {
        out += `=${CRLF}`;
        width = 0;
      }
      out += piece;
      width += piece.length;
    }
    return out;
  }).join(CRLF);
}

function encodedContent(part) {
  const encoding = transferEncoding(part);
  if (encoding === 'base64') return part.content.toString('base64').replace(/.{76}(?=.)/g, `$&${CRLF}`);
  if (encoding === 'quoted-printable') return quotedPrintable(part.content);
  return part.content.toString('latin1').replace(/\r?\n/g, CRLF);
}

function writePart(part) {
  const head = partHeaders(part).map((h) => `${h.name}:${h.value}`).join(CRLF);
  if (!part.subParts) return `${head}${CRLF}${CRLF}${encodedContent(part)}`;
  const inner = part.subParts.map((p) => `--${part.boundary}${CRLF}${writePart(p)}${CRLF}`).join('');
  return `${head}${CRLF}${CRLF}${inner}--${part.boundary}--`;
}

// The top-level header fields of a message, in the order a mail program writes them.
export function messageHeaders(m) {
  const headers = [];
  const add = (name, value) => headers.push({ name, value: ` ${value}` });
  if (m.from?.length) add('From', formatAddressList(m.from));
  if (m.to?.length) add('To', formatAddressList(m.to));
  if (m.cc?.length) add('Cc', formatAddressList(m.cc));
  if (m.bcc?.length) add('Bcc', formatAddressList(m.bcc));
  if (m.replyTo?.length) add('Reply-To', formatAddressList(m.replyTo));
  add('Subject', encodeWords(m.subject ?? ''));
  add('Date', formatDate(m.sentAt));
  if (m.messageId?.length) add('Message-ID', m.messageId.map((id) => `<${id}>`).join(' '));
  if (m.inReplyTo?.length) add('In-Reply-To', m.inReplyTo.map((id) => `<${id}>`).join(' '));
  if (m.references?.length) add('References', m.references.map((id) => `<${id}>`).join(' '));
  for (const { name, value } of m.extraHeaders || []) add(name, value);
  add('MIME-Version', '1.0');
  return headers;
}

// The whole message as RFC 5322 text (CRLF line ends).
export function writeMessage(headers, body) {
  const head = headers.map((h) => `${h.name}:${h.value}`).join(CRLF);
  return Buffer.from(`${head}${CRLF}${writePart(body)}${CRLF}`, 'latin1');
}

export { partHeaders };

// --- what a client sees of the body (the algorithm of RFC 8621 section 4.1.4) ---

function isInlineMediaType(type) {
  return /^(image|audio|video)\//.test(type);
}

export function parseStructure(parts, multipartType, inAlternative, htmlBody, textBody, attachments) {
  const textLength = textBody ? textBody.length : -1;
  const htmlLength = htmlBody ? htmlBody.length : -1;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    const isMultipart = part.type.startsWith('multipart/');
    const isInline = part.disposition !== 'attachment' &&
      (part.type === 'text/plain' || part.type === 'text/html' || isInlineMediaType(part.type)) &&
      (i === 0 || (multipartType !== 'related' && (isInlineMediaType(part.type) || !part.name)));
    if (isMultipart) {
      const subType = part.type.split('/')[1];
      parseStructure(part.subParts, subType, inAlternative || subType === 'alternative', htmlBody, textBody, attachments);
    } else if (isInline) {
      if (multipartType === 'alternative') {
        if (part.type === 'text/plain') textBody.push(part);
        else if (part.type === 'text/html') htmlBody.push(part);
        else attachments.push(part);
        continue;
      } else if (inAlternative) {
        if (part.type === 'text/plain') htmlBody = null;
        if (part.type === 'text/html') textBody = null;
      }
      if (textBody) textBody.push(part);
      if (htmlBody) htmlBody.push(part);
      if ((!textBody || !htmlBody) && isInlineMediaType(part.type)) attachments.push(part);
    } else {
      attachments.push(part);
    }
  }
  if (multipartType === 'alternative' && textBody && htmlBody) {
    if (textLength === textBody.length && htmlLength !== htmlBody.length) {
      for (let i = htmlLength; i < htmlBody.length; i++) textBody.push(htmlBody[i]);
    }
    if (htmlLength === htmlBody.length && textLength !== textBody.length) {
      for (let i = textLength; i < textBody.length; i++) htmlBody.push(textBody[i]);
    }
  }
}

// Plain text of an HTML body, for previews and text search.
export function htmlToText(html) {
  return html
    .replace(/<(style|script)[^>]*>[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<br\s*\/?>|<\/p>|<\/div>|<\/li>/gi, '\n')
    .replace(/<[^>]+>/g, ' ')
    .replace(/&nbsp;/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}
