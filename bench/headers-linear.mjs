#!/usr/bin/env node
// The header readers of "Show original" on hostile values: each value read at 64 KB (the
// baseline, measured in this run) and at 1 MB. Work that grows linearly shows a ratio near 16;
// quadratic work shows hundreds.
//
//     node bench/headers-linear.mjs [--rounds N]
import { HOSTILE_SHAPES, HOSTILE_UNITS, fill, readValue } from '../tests/support/hostile-headers.mjs';

const args = process.argv.slice(2);
const rounds = Math.max(1, Number(args[args.indexOf('--rounds') + 1]) || 3);

function best(value) {
  let fastest = Infinity;
  for (let i = 0; i < rounds; i += 1) {
    const start = performance.now();
    readValue(value);
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
}

const values = [
  ...HOSTILE_UNITS.map((unit) => [JSON.stringify(unit), (size) => fill(unit, size)]),
  ...HOSTILE_SHAPES,
];
console.log(`${'value filled with'.padEnd(28)} ${'64 KB ms'.padStart(10)} ${'1 MB ms'.padStart(10)} ${'ratio'.padStart(8)}`);
for (const [label, build] of values) {
  const small = best(build(1 << 16));
  const large = best(build(1 << 20));
  console.log(`${label.slice(0, 28).padEnd(28)} ${small.toFixed(1).padStart(10)} ${large.toFixed(1).padStart(10)} ${(large / small).toFixed(1).padStart(8)}`);
}
console.log(`\nbest of ${rounds}; ratio = 1 MB / 64 KB (16 for linear work), measured in this run.`);
