'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const korvane = require('../..');

test('getVersion returns the package version', () => {
  assert.strictEqual(korvane.getVersion(), '0.1.0');
});

test('the add-on exports only the module entry', () => {
  const addonPath = process.env.KORVANE_ADDON_PATH || path.join(__dirname, '..', '..', 'build', 'release', 'korvane.node');
  const out = execFileSync('nm', ['-D', '--defined-only', addonPath], { encoding: 'utf8' });
  const symbols = out.split('\n').filter(Boolean).map((line) => line.trim().split(/\s+/).pop());
  assert.deepStrictEqual(symbols, ['napi_register_module_v1']);
});

// Classes whose instances only come from other calls.
const noConstructor = ['Schema', 'Facet'];

test('classes without a constructor refuse new', () => {
  for (const name of noConstructor) {
    assert.strictEqual(typeof korvane[name], 'function', name);
    assert.throws(() => new korvane[name](), (err) => {
      assert.strictEqual(err.message, 'Class contains no `constructor`, can not new it!');
      assert.strictEqual(err.code, undefined);
      return true;
    }, name);
  }
});

test('instance properties live on the prototype, statics on the class', () => {
  const { Facet } = korvane;
  assert.deepStrictEqual(Object.getOwnPropertyNames(Facet.prototype),
    ['constructor', 'isPrefixOf', 'isRoot', 'toPath', 'toPathStr', 'toString']);
  for (const name of ['fromEncoded', 'fromPath', 'fromString', 'root']) {
    assert.strictEqual(typeof Facet[name], 'function', name);
  }
  const getter = Object.getOwnPropertyDescriptor(Facet.prototype, 'isRoot');
  assert.strictEqual(typeof getter.get, 'function');
  assert.strictEqual(getter.set, undefined);
});
