'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { Facet } = require('../..');

const texts = (facet) => ({ path: facet.toPath(), str: facet.toPathStr(), string: facet.toString(), root: facet.isRoot });

test('facet text forms', () => {
  const cases = [
    // [made by, path, text form]
    [() => Facet.fromString('/a/b'), ['a', 'b'], '/a/b'],
    [() => Facet.fromString('/a\\/b'), ['a/b'], '/a\\/b'],
    [() => Facet.fromPath(['a\\b']), ['a\\b'], '/a\\\\b'],
    [() => Facet.fromString('/a\\\\b'), ['a\\b'], '/a\\\\b'],
    [() => Facet.fromPath(['x/y', 'z']), ['x/y', 'z'], '/x\\/y/z'],
    [() => Facet.fromString('/a/'), ['a', ''], '/a/'],
    [() => Facet.fromEncoded([97, 0, 98]), ['a', 'b'], '/a/b'],
    [() => Facet.root(), [''], '/'],
    [() => Facet.fromPath([]), [''], '/'],
    [() => Facet.fromString('/'), [''], '/'],
    [() => Facet.fromEncoded([]), [''], '/'],
  ];
  for (const [make, path, text] of cases) {
    const facet = make();
    assert.ok(facet instanceof Facet);
    assert.deepStrictEqual(texts(facet), { path, str: text, string: text, root: text === '/' }, text);
    assert.deepStrictEqual(Facet.fromString(text).toPath(), path, text);
  }
  assert.strictEqual(`${Facet.fromPath(['a', 'b'])}`, '/a/b');
});

test('facet prefixes', () => {
  const a = Facet.fromString('/a');
  const cases = [
    [a, Facet.fromString('/a/b'), true],
    [a, Facet.fromString('/ab'), false],
    [a, a, false],
    [a, Facet.fromString('/a'), false],
    [Facet.root(), a, true],
    [Facet.root(), Facet.root(), false],
    [Facet.fromString('/a/b'), a, false],
  ];
  for (const [prefix, facet, expected] of cases) {
    assert.strictEqual(prefix.isPrefixOf(facet), expected, `${prefix} of ${facet}`);
  }
});

test('facet failures', () => {
  const existing = Facet.fromString('/x');
  const cases = [
    [() => Facet.fromEncoded([256]), 'GenericFailure', 'Failed to convert u32 to u8'],
    [() => Facet.fromEncoded([255]), 'InvalidArg', 'Invalid encoded facet: invalid utf-8 sequence of 1 bytes from index 0'],
    [() => Facet.fromEncoded([97, 0xc3]), 'InvalidArg', 'Invalid encoded facet: incomplete utf-8 byte sequence from index 1'],
    [() => Facet.fromEncoded('ab'), 'InvalidArg', 'Given napi value is not an array'],
    [() => Facet.fromEncoded(['a']), 'NumberExpected', undefined],
    [() => Facet.fromPath(['a', 1]), 'StringExpected', undefined],
    [() => Facet.fromPath({ length: 1, 0: 'a' }), 'InvalidArg', 'Given napi value is not an array'],
    [() => Facet.fromString(5), 'StringExpected', undefined],
    [() => Facet.fromString('a/b'), 'GenericFailure', "Failed to parse the facet string: 'a/b'"],
    [() => Facet.fromString(''), 'GenericFailure', "Failed to parse the facet string: ''"],
    [() => Facet.root().isPrefixOf({}), 'InvalidArg', 'Failed to recover `Facet` type from napi value'],
    [() => Facet.root().isPrefixOf(undefined), 'InvalidArg', 'Failed to recover `Facet` type from napi value'],
    [() => Facet.prototype.toPath.call({}), 'InvalidArg', 'Failed to unwrap exclusive reference of `Facet` type from napi value'],
    [() => Facet.prototype.toString.call(Object.create(Facet.prototype)), 'InvalidArg',
      'Failed to unwrap exclusive reference of `Facet` type from napi value'],
    [() => Object.getOwnPropertyDescriptor(Facet.prototype, 'isRoot').get.call(5), 'InvalidArg',
      'Failed to unwrap exclusive reference of `Facet` type from napi value'],
    [() => Facet.root.call({}), 'GenericFailure', 'Failed to create instance of class `root`'],
    // A constructor handing back an object that already owns a facet.
    [() => Facet.root.call(function () { return existing; }), 'GenericFailure', 'Failed to initialize class `root`'],
  ];
  for (const [run, code, message] of cases) {
    assert.throws(run, (err) => {
      assert.ok(err instanceof Error);
      assert.strictEqual(err.code, code, String(err));
      if (message !== undefined) assert.strictEqual(err.message, message);
      return true;
    });
  }
  assert.strictEqual(existing.toPathStr(), '/x');
});

test('facet factories make instances of the class they are called on', () => {
  class Category extends Facet {}
  const facet = Category.fromString('/x');
  assert.ok(facet instanceof Category);
  assert.strictEqual(facet.toPathStr(), '/x');
  assert.notStrictEqual(Facet.root(), Facet.root());
});
