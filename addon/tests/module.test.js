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
  const addonPath = path.join(__dirname, '..', '..', 'build', 'release', 'korvane.node');
  const out = execFileSync('nm', ['-D', '--defined-only', addonPath], { encoding: 'utf8' });
  const symbols = out.split('\n').filter(Boolean).map((line) => line.trim().split(/\s+/).pop());
  assert.deepStrictEqual(symbols, ['napi_register_module_v1']);
});
