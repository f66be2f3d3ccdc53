// Runs url_bench and times Node's URL on the same inputs in the same run, then prints
// nanoseconds per parse for both and their ratio.
//
//   node url_bench.mjs <url_bench> <urltestdata.json>
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [benchBinary, suitePath] = process.argv.slice(2);
const wellFormed = (s) => Buffer.from(s, 'utf8').toString('utf8');  // lone surrogates to U+FFFD
const cases = JSON.parse(readFileSync(suitePath, 'utf8'))
  .filter((e) => typeof e === 'object')
  .map((e) => ({ input: wellFormed(e.input), base: e.base === null ? undefined : wellFormed(e.base) }));
const callback = 'quillmoor-desktop://auth-callback?state=' + 'S'.repeat(43) + '&code=' +
  'C'.repeat(43);

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const dir = mkdtempSync(join(tmpdir(), 'url-bench-'));
const casesFile = join(dir, 'cases');
writeFileSync(casesFile, cases.map((c) => `${hex(c.input)} ${c.base === undefined ? '-' : hex(c.base)}\n`).join(''));
const run = spawnSync(benchBinary, [casesFile, callback]);
rmSync(dir, { recursive: true });
if (run.status !== 0) {
  console.error(`url_bench failed: ${run.stderr}`);
  process.exit(1);
}
const ours = JSON.parse(run.stdout);

let sink = 0;
function parseCase(c) {
  try {
    const url = c.base === undefined ? new URL(c.input) : new URL(c.input, c.base);
    return url.protocol.length;
  } catch {
    return 1;
  }
}
// Best of several rounds of at least 200 ms each, in nanoseconds per case.
function timeCases(list) {
  let best = Infinity;
  let reps = 1;
  for (let round = 0; round < 7; round++) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < reps; r++) for (const c of list) sink += parseCase(c);
    const elapsed = Number(process.hrtime.bigint() - start);
    if (elapsed < 2e8) {
      reps *= 2;
      round--;
      continue;
    }
    best = Math.min(best, elapsed / (reps * list.length));
  }
  return best;
}
const node = { suite: timeCases(cases), callback: timeCases([{ input: callback }]) };

const row = (name, a, b) =>
  `${name.padEnd(28)}${a.toFixed(1).padStart(12)}${b.toFixed(1).padStart(12)}${(b / a).toFixed(2).padStart(12)}`;
console.log(`${'inputs'.padEnd(28)}${'ours ns'.padStart(12)}${'node ns'.padStart(12)}${'node/ours'.padStart(12)}`);
console.log(row(`suite (${ours.cases} cases)`, ours.suite, node.suite));
console.log(row('callback URL', ours.callback, node.callback));
if (sink === 0) console.log('');
