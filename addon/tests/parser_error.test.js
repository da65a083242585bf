'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

// [class, prototype properties in definition order, each m(ethod) or g(etter)]
const classes = [
  ['SyntaxError', [['innerMessage', 'g'], ['toString', 'm']]],
  ['UnsupportedQueryError', [['innerMessage', 'g'], ['toString', 'm']]],
  ['FieldDoesNotExistError', [['field', 'g'], ['toString', 'm']]],
  ['ExpectedIntError', [['causedByEmpty', 'm'], ['causedByInvalidDigit', 'm'], ['causedByNegOverflow', 'm'],
    ['causedByPosOverflow', 'm'], ['toString', 'm']]],
  ['ExpectedBase64Error', [['causedByInvalidByte', 'm'], ['causedByInvalidLastSymbol', 'm'], ['causedByInvalidLength', 'm'],
    ['causedByInvalidPadding', 'm'], ['invalidByteInfo', 'm'], ['invalidLastSymbolInfo', 'm'], ['toString', 'm']]],
  ['ExpectedFloatError', [['toString', 'm']]],
  ['ExpectedBoolError', [['toString', 'm']]],
  ['AllButQueryForbiddenError', [['toString', 'm']]],
  ['NoDefaultFieldDeclaredError', [['toString', 'm']]],
  ['FieldNotIndexedError', [['field', 'm'], ['toString', 'm']]],
  ['FieldDoesNotHavePositionsIndexedError', [['field', 'm'], ['toString', 'm']]],
  ['PhrasePrefixRequiresAtLeastTwoTermsError', [['phrase', 'm'], ['toString', 'm'], ['tokenizer', 'm']]],
  ['UnknownTokenizerError', [['field', 'm'], ['toString', 'm'], ['tokenizer', 'm']]],
  ['RangeMustNotHavePhraseError', [['toString', 'm']]],
  ['DateFormatError', [['toString', 'm']]],
  ['FacetFormatError', [['toString', 'm']]],
  ['IpFormatError', [['toString', 'm']]],
];

test('the seventeen error classes come last among the exports, in the order of the kinds', () => {
  const names = Object.keys(korvane).filter((name) => typeof korvane[name] === 'function' && name !== 'getVersion');
  assert.deepStrictEqual(names.slice(-classes.length), classes.map(([name]) => name));
});

test('each error class has its properties in order, as methods or getters', () => {
  for (const [name, properties] of classes) {
    const proto = korvane[name].prototype;
    assert.deepStrictEqual(Object.getOwnPropertyNames(proto), ['constructor', ...properties.map(([p]) => p)], name);
    for (const [property, kind] of properties) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, property);
      assert.strictEqual(descriptor.enumerable, true, `${name}.${property}`);
      assert.strictEqual(descriptor.configurable, true, `${name}.${property}`);
      if (kind === 'g') {
        assert.strictEqual(typeof descriptor.get, 'function', `${name}.${property}`);
        assert.strictEqual(descriptor.set, undefined, `${name}.${property}`);
      } else {
        assert.strictEqual(typeof descriptor.value, 'function', `${name}.${property}`);
        assert.strictEqual(descriptor.writable, true, `${name}.${property}`);
      }
    }
  }
});

test('no error class can be constructed and every property call fails to unwrap', () => {
  for (const [name, properties] of classes) {
    const cls = korvane[name];
    assert.throws(() => new cls(), { message: 'Class contains no `constructor`, can not new it!' }, name);
    const unwrap = failure('InvalidArg', `Failed to unwrap exclusive reference of \`${name}\` type from napi value`);
    for (const [property, kind] of properties) {
      const descriptor = Object.getOwnPropertyDescriptor(cls.prototype, property);
      const callback = kind === 'g' ? descriptor.get : descriptor.value;
      for (const self of [{}, cls.prototype, korvane.Query.allQuery()]) {
        assert.throws(() => callback.call(self), unwrap, `${name}.${property}`);
      }
    }
  }
  // Reading the getter on the prototype runs it with the prototype as `this`.
  assert.throws(() => korvane.SyntaxError.prototype.innerMessage,
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `SyntaxError` type from napi value'));
});

test('the module SyntaxError leaves the global one alone, and parse errors are plain errors', () => {
  assert.notStrictEqual(korvane.SyntaxError, globalThis.SyntaxError);
  assert.ok(new SyntaxError('x') instanceof Error);
  let thrown;
  try {
    bookIndex().parseQuery('title:(');
  } catch (err) {
    thrown = err;
  }
  assert.ok(thrown instanceof Error);
  assert.strictEqual(thrown.code, 'GenericFailure');
  for (const [name] of classes) assert.ok(!(thrown instanceof korvane[name]), name);
});
