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

// [export, statics, prototype properties in definition order]
const classes = [
  ['Schema', ['fromJson'], ['fieldNames', 'getFieldType', 'hasField', 'numFields', 'toJSON', 'toString']],
  ['SchemaBuilder', ['isValidFieldName'], ['addBooleanField', 'addBytesField', 'addDateField', 'addFacetField',
    'addFloatField', 'addIntegerField', 'addIpAddrField', 'addJsonField', 'addTextField', 'addUnsignedField', 'build']],
  ['Document', ['fromDict'], ['addBoolean', 'addBytes', 'addDate', 'addFacet', 'addFloat', 'addInteger', 'addIpAddr',
    'addJson', 'addText', 'addUnsigned', 'extend', 'getAll', 'getFirst', 'toDict', 'toString', 'isEmpty', 'numFields']],
  ['Facet', ['fromEncoded', 'fromPath', 'fromString', 'root'], ['isPrefixOf', 'isRoot', 'toPath', 'toPathStr', 'toString']],
];

test('class exports with their statics and prototype properties', () => {
  for (const [name, statics, properties] of classes) {
    const cls = korvane[name];
    assert.strictEqual(typeof cls, 'function', name);
    assert.strictEqual(cls.name, name);
    for (const stat of statics) assert.strictEqual(typeof cls[stat], 'function', `${name}.${stat}`);
    assert.deepStrictEqual(Object.getOwnPropertyNames(cls.prototype), ['constructor', ...properties], name);
  }
});

test('enum exports', () => {
  assert.deepStrictEqual(Object.entries(korvane.FieldType),
    [['Str', 0], ['U64', 1], ['I64', 2], ['F64', 3], ['Bool', 4], ['Date', 5], ['Facet', 6], ['Bytes', 7], ['JsonObject', 8], ['IpAddr', 9]]);
  assert.deepStrictEqual(Object.entries(korvane.Order), [['Asc', 0], ['Desc', 1]]);
  assert.strictEqual(korvane.FieldType['0'], undefined);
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
