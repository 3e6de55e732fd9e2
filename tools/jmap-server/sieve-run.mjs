// Runs a Sieve script on one message with Debian's Sieve tools (`sievec`, `sieve-test` of the
// dovecot-sieve package) and reads what the interpreter would do. Used by the service at delivery
// and by the tests of the scripts the page writes.
//
// The packaged interpreter predates two extensions the page's scripts use: filing by folder id
// (RFC 9042 `:mailboxid`) and by special use (RFC 8579 `:specialuse`). Before running, both are
// turned into filing by the folder's name (the second argument of those commands) and dropped from
// `require`; the caller maps names back to folders. Its regex engine (POSIX) does not read the
// `(?i)` mark of a case-insensitive pattern: the mark is dropped, since the default comparator
// (i;ascii-casemap) matches regardless of case already. `editheader` is switched on.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const TOOLS = ['/usr/bin/sievec', '/usr/bin/sieve-test'];
// A loaded machine may take long to start a tool; only a hung one is stopped.
const TOOL_LIMIT_MS = 120000;

export function sieveToolsAvailable() {
  return TOOLS.every((file) => existsSync(file));
}

// The script with filing by id or special use written as filing by name.
export function forPackagedTools(script) {
  return String(script)
    .replace(/fileinto :mailboxid "(?:[^"\\]|\\.)*" /g, 'fileinto ')
    .replace(/fileinto :specialuse "(?:[^"\\]|\\.)*" /g, 'fileinto ')
    .replace(/:regex ("(?:[^"\\]|\\.)*" )?"\(\?i\)/g, ':regex $1"')
    .replace(/require \[([^\]]*)\];/, (line, list) => {
      const kept = list.split(',').map((s) => s.trim()).filter((s) => s !== '"mailboxid"' && s !== '"special-use"');
      return `require [${kept.join(', ')}];`;
    });
}

function unquote(text) {
  return text.replace(/\\(.)/g, '$1');
}

// Reads sieve-test's report: the actions it performed and the implicit keep.
export function readReport(text) {
  const actions = [];
  let keep = null;
  let section = null;
  let last = null;
  for (const raw of String(text).split('\n')) {
    const line = raw.trimEnd();
    if (line.startsWith('Performed actions:')) section = 'performed';
    else if (line.startsWith('Implicit keep:')) section = 'keep';
    let m = /^ \* store message in folder: (.*)$/.exec(line);
    if (m) {
      last = { kind: 'fileinto', folder: m[1], flags: [] };
      if (section === 'keep') keep = last;
      else actions.push(last);
      continue;
    }
    m = /^\s+\+ add IMAP flags: (.*)$/.exec(line);
    if (m && last) {
      last.flags.push(...m[1].split(/\s+/).filter(Boolean));
      continue;
    }
    m = /^ \* redirect message to: <?([^>]*)>?$/.exec(line);
    if (m) {
      last = { kind: 'redirect', to: m[1] };
      actions.push(last);
      continue;
    }
    m = /^ \* send vacation message:/.exec(line);
    if (m) {
      last = { kind: 'vacation' };
      actions.push(last);
      continue;
    }
    m = /^\s+=> subject : (.*)$/.exec(line);
    if (m && last?.kind === 'vacation') last.subject = m[1];
  }
  return { actions, keep };
}

// Runs `script` on the message `raw` (text or bytes). `personal` maps names of scripts that
// `include :personal` may reach to their text. Answers { actions, keep } or throws with the
// compiler's complaint.
export function runSieve({ script, raw, personal = {} }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pelora-sieve-'));
  try {
    // As root the tools drop to the mail user, which must be able to read (and write beside) these.
    chmodSync(dir, 0o777);
    const scripts = path.join(dir, 'scripts');
    execFileSync('mkdir', ['-m', '777', scripts]);
    for (const [name, text] of Object.entries(personal)) writeFileSync(path.join(scripts, `${name}.sieve`), forPackagedTools(text), { mode: 0o644 });
    const root = typeof process.getuid === 'function' && process.getuid() === 0;
    const config = [
      ...(root ? ['mail_uid = 65534', 'mail_gid = 65534'] : []),
      'protocols =',
      `mail_location = maildir:${path.join(dir, 'mail')}`,
      'plugin {',
      `  sieve = file:${scripts};active=${path.join(dir, 'active.sieve')}`,
      '  sieve_extensions = +editheader',
      '}',
      '',
    ].join('\n');
    writeFileSync(path.join(dir, 'dovecot.conf'), config, { mode: 0o644 });
    writeFileSync(path.join(dir, 'main.sieve'), forPackagedTools(script), { mode: 0o644 });
    writeFileSync(path.join(dir, 'message.eml'), raw, { mode: 0o644 });
    const env = { ...process.env, HOME: dir };
    const options = { env, cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: TOOL_LIMIT_MS };
    try {
      const report = execFileSync(TOOLS[1], ['-c', 'dovecot.conf', 'main.sieve', 'message.eml'], options);
      return readReport(report);
    } catch (e) {
      const complaint = String(e.stdout ?? '') + String(e.stderr ?? '');
      throw new Error(`sieve-test failed: ${complaint.split('\n').filter((l) => !l.includes('svbin')).join('\n').trim()}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Compiles `script` with sievec; answers null when it compiles, else the compiler's complaint.
// Throws when the compiler did not run to its end (not there, or stopped at the time limit): that
// says nothing about the script.
export function compileSieve(script, personal = { vacation: 'keep;\n' }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pelora-sievec-'));
  try {
    chmodSync(dir, 0o777);
    const scripts = path.join(dir, 'scripts');
    execFileSync('mkdir', ['-m', '777', scripts]);
    for (const [name, text] of Object.entries(personal)) writeFileSync(path.join(scripts, `${name}.sieve`), text, { mode: 0o644 });
    writeFileSync(path.join(dir, 'dovecot.conf'), `protocols =\nplugin {\n  sieve = file:${scripts};active=${path.join(dir, 'active.sieve')}\n  sieve_extensions = +editheader\n}\n`);
    writeFileSync(path.join(dir, 'main.sieve'), forPackagedTools(script));
    try {
      execFileSync(TOOLS[0], ['-c', 'dovecot.conf', 'main.sieve', 'main.svbin'], { env: { ...process.env, HOME: dir }, cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: TOOL_LIMIT_MS });
      return null;
    } catch (e) {
      if (typeof e.status !== 'number') throw new Error(`sievec did not finish: ${e.signal ?? e.code ?? e.message}`);
      return (String(e.stdout ?? '') + String(e.stderr ?? '')).trim() || String(e.message);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
