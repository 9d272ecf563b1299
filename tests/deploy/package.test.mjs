// The Debian package that CPack builds from the release build: its name, its files, dependencies
// computed from the binaries, and binaries that run from where the package puts them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const build = process.env.ZIVRA_BUILD;
if (!build) throw new Error('ZIVRA_BUILD must name the release build directory');
const binaries = ['zivra', 'zivra-mcp', 'zivra-screencapture', 'zivra-wlroots.so'];

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8' });
let scratch;
let deb;

before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'zivra-package-test-'));
  // Into a directory of its own, so that the build's own package is left alone.
  run('cpack', ['-G', 'DEB', '--config', join(build, 'CPackConfig.cmake'), '-B', scratch]);
  const debs = readdirSync(scratch).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, `one package in ${debs}`);
  deb = join(scratch, debs[0]);
});
after(() => rmSync(scratch, { recursive: true, force: true }));

const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim();

test('the package is named zivra_<version>_<arch>.deb after its own fields', () => {
  const arch = run('dpkg', ['--print-architecture']).trim();
  assert.equal(field('Package'), 'zivra');
  assert.equal(field('Architecture'), arch);
  assert.match(field('Version'), /^\d+\.\d+\.\d+$/);
  assert.equal(deb.split('/').pop(), `zivra_${field('Version')}_${arch}.deb`);
});

test('it installs the helper, the MCP server, the screenshot tool and the wlroots module side by side, and the README', () => {
  const paths = run('dpkg-deb', ['-c', deb]).split('\n').map((line) => line.split(/\s+/).pop());
  for (const name of binaries) assert.ok(paths.includes(`./usr/bin/${name}`), name);
  assert.ok(paths.includes('./usr/share/doc/zivra/README.md'));
});

test('it carries zivra\'s licence and the notices of every library linked into the binaries', () => {
  const unpacked = join(scratch, 'root');
  if (!existsSync(unpacked)) run('dpkg-deb', ['-x', deb, unpacked]);
  const copyright = readFileSync(join(unpacked, 'usr/share/doc/zivra/copyright'), 'utf8');
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  // LICENSE's permission text, as the copyright format indents it.
  const license = readFileSync(new URL('../../LICENSE', import.meta.url), 'utf8');
  const permission = license.slice(license.indexOf('Permission is hereby granted')).trim()
    .split('\n').map((line) => (line === '' ? ' .' : ` ${line}`)).join('\n');
  assert.ok(copyright.includes(`Files: *\nCopyright: ${/^Copyright \(c\) (.+)$/m.exec(license)[1]}\nLicense: Expat\n`));
  assert.ok(copyright.includes(`License: Expat\n${permission}\n`), 'the licence text as LICENSE has it');
  // Every archive the build linked statically (and the JSON headers) brings the copyright file of
  // the Debian package it came from.
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  const compiledIn = [...cache.matchAll(/^zivra_archive_\w+:FILEPATH=(.+\.a)$/gm)].map((m) => m[1]);
  const statically = /^ZIVRA_STATIC_DEPS:BOOL=ON$/m.test(cache) && !/^ZIVRA_SANITIZE:BOOL=ON$/m.test(cache);
  if (statically) assert.ok(compiledIn.length >= 5, `archives linked: ${compiledIn}`);
  for (const path of [...(statically ? compiledIn : []), '/usr/include/nlohmann/json.hpp']) {
    const pkg = owner(path);
    const notice = readFileSync(`/usr/share/doc/${pkg}/copyright`, 'utf8');
    assert.ok(copyright.includes(notice), `the notices of ${pkg}, for ${path}`);
  }
});

// The package that holds the file at `path` on this machine, trying the path's other spelling
// under the merged /usr as well.
function owner(path) {
  for (const candidate of [path, path.startsWith('/usr/') ? path.slice(4) : `/usr${path}`]) {
    try {
      // Lines "package[:arch]: path"; Debian 13 lists the merged /usr's diversions first
      // ("diversion by libc6 from: /lib64/ld-linux-x86-64.so.2"), which name no owner.
      const line = run('dpkg', ['-S', candidate]).split('\n').find((l) => l !== '' && !l.startsWith('diversion by '));
      if (line) return line.split(':')[0];
    } catch {
      // not registered under this spelling
    }
  }
  return undefined;
}

test('its dependencies are those of the shared libraries the binaries load, with versions', () => {
  const depends = field('Depends').split(/,\s*/);
  const names = depends.map((d) => d.split(/[\s(]/)[0]);
  assert.ok(names.includes('libc6'), field('Depends'));
  assert.ok(depends.every((d) => /\(>= [^)]+\)/.test(d)), `versions from the symbols files: ${field('Depends')}`);
  const unpacked = join(scratch, 'root');
  run('dpkg-deb', ['-x', deb, unpacked]);
  for (const name of binaries) {
    const binary = join(unpacked, 'usr/bin', name);
    // The libraries the binary itself names; what those load in turn their own packages bring.
    const needed = [...run('readelf', ['-d', binary]).matchAll(/\(NEEDED\).*\[(.+)\]/g)].map((m) => m[1]);
    assert.ok(needed.includes('libc.so.6'), `${name} needs ${needed}`);
    // "libname => /path (address)", or "/path (address)" for the dynamic loader.
    const loaded = new Map([...run('ldd', [binary]).matchAll(/^\s*(?:(\S+) => )?(\/\S+) \(/gm)]
      .map((m) => [m[1] ?? m[2].split('/').pop(), m[2]]));
    for (const library of needed) {
      const path = loaded.get(library);
      assert.ok(path, `${name}: ${library} is found`);
      const pkg = owner(path);
      assert.ok(pkg, `${path} belongs to a package`);
      assert.ok(names.includes(pkg.replace(/:.*/, '')), `${name} needs ${path} of ${pkg}; Depends: ${field('Depends')}`);
    }
  }
});

test('the unpacked binaries run from where the package puts them', () => {
  const unpacked = join(scratch, 'root');
  if (!existsSync(unpacked)) run('dpkg-deb', ['-x', deb, unpacked]);
  const version = JSON.parse(run(join(unpacked, 'usr/bin/zivra'), ['{"op":"version"}']));
  assert.equal(version.ok, true);
  assert.equal(version.op, 'version');
  assert.match(run(join(unpacked, 'usr/bin/zivra-mcp'), ['--help']), /--max-long-side/);
});
