// Feeds a few thousand generated and mutated URL inputs to url-parse and to Node's URL, and
// fails on the first differences, showing each input.
//
//   node differential_test.mjs <url-parse> <urltestdata.json>
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [urlParse, suitePath] = process.argv.slice(2);
if (!urlParse || !suitePath) {
  console.error('usage: differential_test.mjs <url-parse> <urltestdata.json>');
  process.exit(2);
}

// A fixed seed keeps the inputs the same on every run.
let seed = 0x5eed1234;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (items) => items[below(items.length)];

// Tabs and newlines are removed before parsing, and they delimit url-parse's input.
const lineSafe = (s) => s.replace(/[\t\n\r]/g, '');

const suite = JSON.parse(readFileSync(suitePath, 'utf8')).filter((e) => typeof e === 'object');
// Lone surrogates have no UTF-8 form; both parsers see U+FFFD for them.
const wellFormed = (s) => s.replace(/[\uD800-\uDFFF]/g, (c, i, all) => {
  const code = c.charCodeAt(0);
  if (code <= 0xdbff && /[\uDC00-\uDFFF]/.test(all[i + 1] ?? '')) return c;
  if (code >= 0xdc00 && /[\uD800-\uDBFF]/.test(all[i - 1] ?? '')) return c;
  return '\uFFFD';
});
const suiteInputs = suite.map((e) => lineSafe(wellFormed(e.input)));
const suiteBases = [...new Set(suite.map((e) => e.base).filter((b) => b !== null))];

const schemes = ['http', 'https', 'HTTP', 'ws', 'wss', 'ftp', 'file', 'FILE', 'quillmoor-desktop',
  'sc', 'data', 'javascript', 'mailto', 'blob', 'a+b-c.d', '1a', '', 'h\u00e9'];
const separators = [':', '://', ':/', ':\\\\', ':///', ':\\/', '://///', ':/\\', ' :', '::'];
const userinfos = ['', 'u@', 'u:p@', ':@', ':p@', 'u:@', 'a@b@', 'u:p:q@', '%40@', 'us er:pa%ss@',
  '\u00e9@', '@', 'a:b@c:d@', 'x[y]@'];
const hosts = ['example.com', 'EXAMPLE.com', 'auth-callback', 'Auth-Callback', 'localhost',
  'LOCALHOST', '', 'a..b', 'a.b.', '.', '..', 'xn--nxasmq6b', 'xn--a', 'xn--', 'XN--ZZ',
  'ab--c', '-a.b-', 'b\u00fccher.de', 'fa\u00df.de', '\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com',
  '\u0661\u0662', 'a\u200db', '\u00ad', '%41.com', '%zz', '%e2%80%8b', '%ef%bc%85', 'a%00b',
  '127.0.0.1', '0x7f.1', '0177.0.0.1', '0x7F.0x0.0.01', '4294967295', '4294967296', '1.2.3.4.5',
  '1.2.3.09', '1.2.3.08', '0x', '0x.0x', '09', '1.256', '1.2.65536', '256.1.1.1', '1.2.3.4.',
  '999999999999999999999', '0xffffffff', '[::1]', '[1:2::3:4]', '[::ffff:1.2.3.4]',
  '[0:0:0:0:0:0:0:0]', '[1::2:0:0:3]', '[:::]', '[::1.2.3.]', '[1:2:3:4:5:6:7:8:9]', '[fe80::1%25]',
  '[0:0::1:0:0:0:0]', '[::]', '[1:0:0:2::3:0]', '[a:b:c:d:e:f:1.2.3.4]', '[1', 'a]', 'a b', 'a<b',
  'a^b', 'a|b', 'a%b', 'a\u0000b', 'a\u007fb', 'a!$&\'()*+,;=b', 'a`{}b', 'C:', 'c|', '\ud83d\ude00',
  '\u2100', '\u3002a', 'a\u3002b', '\u24b6.com', 'ß.example'];
const ports = ['', ':', ':0', ':80', ':443', ':21', ':65535', ':65536', ':0080', ':8a', ':9',
  ':99999999999', ': 1', ':-1'];
const segments = ['', '.', '..', '%2e', '%2E%2e', '.%2E', 'a', 'b c', 'C:', 'c|', 'C|', '\u00e4',
  '%', '%zz', '%41', '\\', '{', '}', '`', '^', '"', '<>', '\u0000', '\u007f', '\u00a0', '@', ':',
  ';p', '~', '\ufeff', '\ud83d\ude00', '?', '#'];
const queryParts = ['', 'state=S&code=C', 'a=b&a=c', "'\"<>`", '%zz', '%41', ' ', '\u00e9',
  '&&', 'a+b', '#', '?', '\\', '\u0000', '{}'];
const noise = ['/', '\\', '?', '#', '@', ':', '[', ']', '%', '.', '..', ' ', '%2e', '0x', '0', '9',
  'xn--', '\u00df', '\u00e9', '\u200d', '\u0000', '\u001f', '\u007f', '\u00ad', '\uff0e', '\ufffd',
  '\ud83d\ude00', 'a', 'Z', '|', '^', '`', '\'', '"', '<', '>', '{', '}', '+', '&', '=', '!', '$',
  ';', ',', '~', 'C:', 'file:', 'http:', 'sc:', '//', '\\\\', '::', '[::', '%00', '%ff', '%c3%a9'];

function generated() {
  let s = pick(schemes) + pick(separators);
  if (random() < 0.9) s += pick(userinfos) + pick(hosts) + pick(ports);
  const depth = below(4);
  for (let i = 0; i < depth; i++) s += pick(['/', '/', '\\']) + pick(segments);
  if (random() < 0.4) s += '?' + pick(queryParts);
  if (random() < 0.3) s += '#' + pick(queryParts) + pick(segments);
  return s;
}

function mutated(input) {
  const chars = [...input];
  const steps = 1 + below(3);
  for (let i = 0; i < steps; i++) {
    const at = below(chars.length + 1);
    switch (below(4)) {
      case 0: chars.splice(at, 0, ...pick(noise)); break;
      case 1: chars.splice(at, 1 + below(3)); break;
      case 2: chars.splice(at, 1, ...pick(noise)); break;
      default: {
        const c = chars[at] ?? '';
        chars.splice(at, 1, ...(c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase()));
      }
    }
  }
  return lineSafe(chars.join(''));
}

function chooseBase(fallback) {
  const r = random();
  if (r < 0.4) return fallback;
  if (r < 0.6) return undefined;
  return pick(suiteBases);
}

const cases = suite.map((e, i) => ({
  input: suiteInputs[i],
  base: e.base === null ? undefined : lineSafe(e.base),
}));
for (let i = 0; i < 4000; i++) {
  const e = suite[below(suite.length)];
  const input = mutated(lineSafe(wellFormed(e.input)));
  cases.push({ input, base: chooseBase(e.base === null ? undefined : lineSafe(e.base)) });
}
for (let i = 0; i < 4000; i++) {
  const base = random() < 0.5 ? undefined : pick(suiteBases);
  cases.push({ input: generated(), base });
}

// Where Node's URL (v20) is known to contradict the URL Standard, the standard decides.
// 1. Without a scheme, an input other than a lone fragment cannot be resolved against a base
//    with an opaque path ("a#b" against "sc:x"); Node resolves it when it holds a "#".
const schemeStart = /^[\u0000-\u0020]*[A-Za-z][A-Za-z0-9+\-.]*:/;
function resolvesAgainstOpaquePath(input, base) {
  if (base === undefined || schemeStart.test(input)) return false;
  let baseUrl;
  try {
    baseUrl = new URL(base);
  } catch {
    return false;
  }
  const opaque = !baseUrl.href.slice(baseUrl.protocol.length).startsWith('/');
  return opaque && !input.replace(/^[\u0000-\u0020]+/, '').startsWith('#');
}

// Differences that are Node's own known faults, each recognised narrowly from both answers:
// 2. a ".." segment in a file URL removes a first segment such as "a:b" that only starts like
//    a drive letter; Node keeps it.
function keepsPseudoDriveLetter(node, ours) {
  const first = /^\/([A-Za-z][:|][^/]+)/.exec(node.pathname ?? '');
  return node.protocol === 'file:' && first !== null &&
    node.pathname === `/${first[1]}${ours.pathname}` &&
    node.href.replace(node.pathname, ours.pathname) === ours.href;
}
// 3. a ".." segment in a URL of a non-special scheme leaves the path [""] ("sc://h/.." is
//    "sc://h/"); Node leaves it empty.
function dropsEmptySegment(node, ours) {
  if (node.pathname !== '' || ours.pathname !== '/') return false;
  const rest = node.href.slice(node.protocol.length);
  const at = node.protocol.length + rest.search(/[?#]|$/);
  return `${node.href.slice(0, at)}/${node.href.slice(at)}` === ours.href &&
    ['protocol', 'username', 'password', 'host', 'hostname', 'port', 'search', 'hash']
      .every((k) => node[k] === ours[k]);
}
// 4. labels with right-to-left characters that break the bidi rules of UTS #46 ("aא", "١٢"):
//    Node checks only some of those rules and accepts them.
const rightToLeft = /[\p{Script_Extensions=Arabic}\p{Script_Extensions=Hebrew}\p{Script_Extensions=Syriac}\p{Script_Extensions=Thaana}\p{Script_Extensions=Nko}]/u;
function acceptsBidiViolation(node, ours, input) {
  return ours.failure === true && node.failure !== true && rightToLeft.test(input);
}
// 5. a path segment that starts with "." but is no dot segment (".b") can leave a later ".."
//    unresolved in Node ("http://h/a/.b/../c"). A parsed path never holds "." or "..".
const dotSegment = /^(\.|%2e){1,2}$/i;
function keepsDotSegment(node) {
  return node.pathname?.startsWith('/') && node.pathname.split('/').some((s) => dotSegment.test(s));
}
const knownNodeFault = (node, ours, input) => keepsPseudoDriveLetter(node, ours) ||
  dropsEmptySegment(node, ours) || acceptsBidiViolation(node, ours, input) ||
  keepsDotSegment(node);

function describe(input, base) {
  if (resolvesAgainstOpaquePath(input, base)) return { failure: true };
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const { href, protocol, username, password, host, hostname, port, pathname, search, hash } = url;
  return { href, protocol, username, password, host, hostname, port, pathname, search, hash };
}

const stdin = cases.map((c) => (c.base === undefined ? c.input : `${c.input}\t${c.base}`)).join('\n') + '\n';
const run = spawnSync(urlParse, [], { input: stdin, maxBuffer: 1 << 28 });
if (run.status !== 0) {
  console.error(`url-parse exited with ${run.status ?? run.signal}: ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.toString('utf8').split('\n');
lines.pop();
if (lines.length !== cases.length) {
  console.error(`url-parse answered ${lines.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

let differences = 0, tolerated = 0;
cases.forEach((c, i) => {
  const node = describe(c.input, c.base);
  const expected = JSON.stringify(node);
  if (lines[i] === expected) return;
  if (knownNodeFault(node, JSON.parse(lines[i]), c.input)) {
    ++tolerated;
    return;
  }
  if (++differences <= 25) {
    console.error(`input ${JSON.stringify(c.input)} base ${JSON.stringify(c.base ?? null)}`);
    console.error(`  node:      ${expected}`);
    console.error(`  url-parse: ${lines[i]}`);
  }
});
if (differences > 0) {
  console.error(`${differences} of ${cases.length} inputs differ`);
  process.exit(1);
}
console.log(`${cases.length} inputs agree (${tolerated} of them differ only by a known fault of Node's)`);
