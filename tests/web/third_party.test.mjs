import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';

const web = new URL('../../web/', import.meta.url);
const read = (path) => readFileSync(new URL(path, web), 'utf8');
const modules = new URL('node_modules/', web);

test('the page\'s libraries are installed (scripts/setup runs npm ci in web/)', () => {
  assert.ok(existsSync(new URL('@vladmandic/face-api/package.json', modules)),
    'web/node_modules is missing: run scripts/setup');
});

test('the lockfile pins the face library and the WASM backend, with no registry address in it', () => {
  const pkg = JSON.parse(read('package.json'));
  assert.equal(pkg.dependencies['@vladmandic/face-api'], '1.7.15');
  assert.equal(pkg.dependencies['@tensorflow/tfjs-backend-wasm'], '4.22.0');
  const lock = JSON.parse(read('package-lock.json'));
  assert.equal(lock.packages['node_modules/@vladmandic/face-api'].version, '1.7.15');
  assert.equal(lock.packages['node_modules/@tensorflow/tfjs-backend-wasm'].version, '4.22.0');
  for (const [name, entry] of Object.entries(lock.packages)) {
    if (name === '') continue;
    assert.ok(entry.integrity, `${name} has no integrity`);
    assert.equal(entry.resolved, undefined, `${name} names where it came from`);
  }
  assert.match(read('.npmrc'), /^omit-lockfile-registry-resolved=true$/m);
});

test('the .wasm files served come from the same TensorFlow.js the face library bundles', () => {
  const installed = JSON.parse(readFileSync(new URL('@tensorflow/tfjs-backend-wasm/package.json', modules), 'utf8'));
  const bundle = readFileSync(new URL('@vladmandic/face-api/dist/face-api.esm.js', modules), 'utf8');
  // The bundle registers its WASM backend right after declaring that backend's version.
  const bundled = bundle.match(/="(\d+\.\d+\.\d+)",\w+=\d+;\w+\("wasm"/);
  assert.ok(bundled, 'the bundle\'s WASM backend version was not found');
  assert.equal(bundled[1], installed.version);
});
