// Runs the query language's tables (search-query.cases.mjs) once per time zone: one without summer
// time, one east of UTC and one that changes its clocks, each in a process of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const CASES = fileURLToPath(new URL('./search-query.cases.mjs', import.meta.url));
const ZONES = ['UTC', 'Africa/Nairobi', 'America/New_York'];

function run(zone) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', '--test-reporter=spec', CASES], {
      env: { ...process.env, TZ: zone },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('close', (code) => resolve({ code, output }));
  });
}

test('query tables in three time zones', async (t) => {
  await Promise.all(ZONES.map((zone) => t.test(zone, async () => {
    const { code, output } = await run(zone);
    assert.equal(code, 0, output);
  })));
});
