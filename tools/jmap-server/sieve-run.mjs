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
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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

// A folder for one run of sievec: the scripts that may be included, the configuration and the
// script (as the packaged tools read it). Answers the folder and the compiler's arguments.
function compileFolder(script, personal) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pelora-sievec-'));
  chmodSync(dir, 0o777);
  const scripts = path.join(dir, 'scripts');
  mkdirSync(scripts, { mode: 0o777 });
  chmodSync(scripts, 0o777);
  for (const [name, text] of Object.entries(personal)) writeFileSync(path.join(scripts, `${name}.sieve`), text, { mode: 0o644 });
  writeFileSync(path.join(dir, 'dovecot.conf'), `protocols =\nplugin {\n  sieve = file:${scripts};active=${path.join(dir, 'active.sieve')}\n  sieve_extensions = +editheader\n}\n`);
  writeFileSync(path.join(dir, 'main.sieve'), forPackagedTools(script));
  const options = { env: { ...process.env, HOME: dir }, cwd: dir, encoding: 'utf8', timeout: TOOL_LIMIT_MS };
  return { dir, args: ['-c', 'dovecot.conf', 'main.sieve', 'main.svbin'], options };
}

// The outcome of a finished sievec run: null when it compiled, else its complaint. A run that did
// not come to its end (no compiler, or stopped at the time limit) says nothing about the script:
// it throws.
function compileOutcome(error, stdout, stderr) {
  if (!error) return null;
  if (typeof error.status !== 'number' && typeof error.code !== 'number') {
    throw new Error(`sievec did not finish: ${error.signal ?? error.code ?? error.message}`);
  }
  return (String(stdout ?? error.stdout ?? '') + String(stderr ?? error.stderr ?? '')).trim() || String(error.message);
}

// Compiles `script` with sievec; answers null when it compiles, else the compiler's complaint.
export function compileSieve(script, personal = { vacation: 'keep;\n' }) {
  const { dir, args, options } = compileFolder(script, personal);
  try {
    try {
      execFileSync(TOOLS[0], args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
      return null;
    } catch (e) {
      return compileOutcome(e);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The same without holding up the caller's thread (the service answers other requests meanwhile).
export function compileSieveAsync(script, personal = { vacation: 'keep;\n' }) {
  const { dir, args, options } = compileFolder(script, personal);
  return new Promise((resolve, reject) => {
    execFile(TOOLS[0], args, options, (error, stdout, stderr) => {
      rmSync(dir, { recursive: true, force: true });
      try {
        resolve(compileOutcome(error, stdout, stderr));
      } catch (failure) {
        reject(failure);
      }
    });
  });
}
