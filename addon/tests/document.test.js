'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { Document, SchemaBuilder, Facet, Schema } = require('../..');

const rejects = (run, code, message) => assert.throws(run, (err) => {
  assert.ok(err instanceof Error);
  assert.strictEqual(err.code, code, String(err));
  if (message instanceof RegExp) assert.match(err.message, message);
  else if (message !== undefined) assert.strictEqual(err.message, message);
  return true;
});

const schema = new SchemaBuilder()
  .addTextField('title').addUnsignedField('u').addIntegerField('i').addFloatField('f').addBooleanField('o')
  .addDateField('when').addFacetField('h').addBytesField('b').addJsonField('j').addIpAddrField('ip')
  .build();

test('adding methods: stored value, getFirst, getAll and toString', () => {
  // [add, getFirst, getAll, toString]
  const cases = [
    [(d) => d.addText('x', 'hello'), 'hello', ['hello'], 'Document(x=[hello])'],
    [(d) => d.addUnsigned('x', 7), 7, [7], 'Document(x=[7])'],
    [(d) => d.addUnsigned('x', 4294967296), 0, [0], 'Document(x=[0])'],
    [(d) => d.addInteger('x', -3), -3, [-3], 'Document(x=[-3])'],
    [(d) => d.addFloat('x', 1), 1, [1], 'Document(x=[1])'],
    [(d) => d.addFloat('x', 0.5), 0.5, [0.5], 'Document(x=[0.5])'],
    [(d) => d.addFloat('x', NaN), NaN, [0], 'Document(x=[NaN])'],
    [(d) => d.addFloat('x', -Infinity), -Infinity, [0], 'Document(x=[-inf])'],
    [(d) => d.addBoolean('x', false), false, [false], 'Document(x=[false])'],
    [(d) => d.addDate('x', 1500), 1000, [1], 'Document(x=[1970-01-01])'],
    [(d) => d.addDate('x', 1999), 1000, [1], 'Document(x=[1970-01-01])'],
    [(d) => d.addDate('x', -1500), -1000, [-1], 'Document(x=[1969-12-31])'],
    [(d) => d.addDate('x', -500), 0, [0], 'Document(x=[1970-01-01])'],
    [(d) => d.addFacet('x', Facet.fromString('/a/b')), '/a/b', ['/a/b'], 'Document(x=[/a/b])'],
    [(d) => d.addBytes('x', Buffer.from([1, 2, 255])), [1, 2, 255], [[1, 2, 255]], 'Document(x=[[1, 2, 255])'],
    [(d) => d.addBytes('x', new Uint8Array([9, 8, 7, 6]).subarray(1, 3)), [8, 7], [[8, 7]], 'Document(x=[[8, 7]])'],
    [(d) => d.addIpAddr('x', '127.0.0.1'), '127.0.0.1', ['127.0.0.1'], 'Document(x=[::ffff:127])'],
    [(d) => d.addIpAddr('x', '::1'), '::1', ['::1'], 'Document(x=[::1])'],
    [(d) => d.addJson('x', { b: 2, a: 'z' }), { a: 'z', b: 2 }, [{ a: 'z', b: 2 }], 'Document(x=[{"a":"z","])'],
    [(d) => d.addJson('x', { d: '2024-01-02T03:04:05Z' }), { d: 1704164645 }, [{ d: 1704164645 }], 'Document(x=[{"d":"2024])'],
  ];
  for (const [add, first, all, text] of cases) {
    const doc = new Document();
    assert.strictEqual(add(doc), undefined);
    assert.deepStrictEqual(doc.getFirst('x'), first, text);
    assert.deepStrictEqual(doc.getAll('x'), all, text);
    assert.strictEqual(doc.toString(), text);
  }
});

test('document field order, value order and counts', () => {
  const doc = new Document();
  assert.strictEqual(doc.isEmpty, true);
  assert.strictEqual(doc.numFields, 0);
  assert.strictEqual(doc.toString(), 'Document()');
  assert.strictEqual(doc.getFirst('nothing'), null);
  assert.deepStrictEqual(doc.getAll('nothing'), []);
  doc.addText('title', 'The Old Man and the Sea');
  doc.addUnsigned('year', 1952);
  assert.strictEqual(doc.toString(), 'Document(title=[The Old Ma],year=[1952])');
  const two = new Document();
  two.addText('b', 'second');
  two.addText('a', 'first');
  two.addText('a', 'again');
  two.addUnsigned('n', 1);
  two.addUnsigned('n', 2);
  assert.deepStrictEqual(Object.keys(two.toDict()), ['a', 'b', 'n']);
  assert.deepStrictEqual(two.toDict(), { a: ['first', 'again'], b: ['second'], n: [1, 2] });
  assert.strictEqual(two.toString(), 'Document(a=[first,agai],b=[second],n=[1,2])');
  assert.strictEqual(two.getFirst('a'), 'first');
  assert.strictEqual(two.numFields, 3);
  assert.strictEqual(two.isEmpty, false);
  const long = new Document();
  long.addText('body', 'abcdefghijklmnopqrstuvwxyzabcd');
  long.addText('u', 'ééééééééééééé');
  assert.strictEqual(long.toString(), 'Document(body=[abcdefghij],u=[éééééééééé])');
});

test('typed conversion by field type', () => {
  // [dict, field, getFirst, getAll]
  const cases = [
    [{ title: ['a', 'b'] }, 'title', 'a', ['a', 'b']],
    [{ title: 42 }, 'title', '42', ['42']],
    [{ title: null }, 'title', 'null', ['null']],
    [{ u: -5 }, 'u', 5, [5]],
    [{ u: 1e30 }, 'u', 18446744073709551615, [18446744073709551615n]],
    [{ u: 5000000000 }, 'u', 5000000000, [5000000000n]],
    [{ u: 7 }, 'u', 7, [7]],
    [{ i: 2.9 }, 'i', 2, [2]],
    [{ i: -2.9 }, 'i', -2, [-2]],
    [{ i: true }, 'i', 1, [1]],
    [{ i: null }, 'i', 0, [0]],
    [{ i: NaN }, 'i', 0, [0]],
    [{ f: true }, 'f', 1, [1]],
    [{ o: 'false' }, 'o', true, [true]],
    [{ o: 0 }, 'o', false, [false]],
    [{ when: 1500 }, 'when', 1000, [1]],
    [{ when: '2024-01-02T03:04:05.678+01:00' }, 'when', 1704161045000, [1704161045]],
    [{ when: '2024-01-02 03:04:05Z' }, 'when', 1704164645000, [1704164645]],
    [{ when: '2024-01-02T03:04:05\u221201:00' }, 'when', 1704168245000, [1704168245]],
    [{ h: '/a/b' }, 'h', '/a/b', ['/a/b']],
    [{ b: Buffer.from([1, 2, 3]) }, 'b', [1, 2, 3], [[1, 2, 3]]],
    [{ ip: '10.0.0.1' }, 'ip', '10.0.0.1', ['10.0.0.1']],
    [{ j: { k: [1, 'x'], a: { b: 2 } } }, 'j', { a: { b: 2 }, k: [1, 'x'] }, [{ a: { b: 2 }, k: [1, 'x'] }]],
    [{ title: [] }, 'title', null, []],
  ];
  for (const [dict, field, first, all] of cases) {
    const doc = Document.fromDict(dict, schema);
    assert.deepStrictEqual(doc.getFirst(field), first, JSON.stringify(dict));
    assert.deepStrictEqual(doc.getAll(field), all, JSON.stringify(dict));
  }
  const extra = Document.fromDict({ title: 't', extra: 1 }, schema);
  assert.deepStrictEqual(extra.toDict(), { title: ['t'] });
  const ip = Document.fromDict({ ip: '10.0.0.1' }, schema);
  assert.strictEqual(ip.toString(), 'Document(ip=[::ffff:10.])');
  const when = Document.fromDict({ when: '2024-01-02T03:04:05.678+01:00' }, schema);
  assert.strictEqual(when.toString(), 'Document(when=[2024-01-02])');
});

test('untyped conversion by JavaScript type', () => {
  // [value, toString of the field, getFirst, getAll]
  const cases = [
    [5, '5', 5, [5]],
    [-5, '-5', -5, [-5]],
    [1.5, '1.5', 1.5, [1.5]],
    [1e30, '9223372036', 9223372036854775807, [9223372036854775807n]],
    [true, 'true', true, [true]],
    ['2024-01-02T03:04:05Z', '2024-01-02', '2024-01-02T03:04:05Z', ['2024-01-02T03:04:05Z']],
    [{ a: 1, b: '2024-01-02T03:04:05Z' }, '{"a":1.0,"', { a: 1, b: 1704164645 }, [{ a: 1, b: 1704164645 }]],
    [new Date(0), '{}', {}, [{}]],
    [[[1, 2]], '["1", "2"]', [1, 2], [[1, 2]]],
    [{ x: [[1, 2]] }, '{"x":[[1.0', { x: [[1, 2]] }, [{ x: [[1, 2]] }]],
    [Buffer.from([4, 5]), '[4, 5]', [4, 5], [[4, 5]]],
  ];
  for (const [value, text, first, all] of cases) {
    const doc = Document.fromDict({ v: value });
    assert.strictEqual(doc.toString(), `Document(v=[${text}])`, String(value));
    assert.deepStrictEqual(doc.getFirst('v'), first, String(value));
    assert.deepStrictEqual(doc.getAll('v'), all, String(value));
  }
  const float = Document.fromDict({ v: { n: 1 } });
  assert.ok(Object.is(float.getAll('v')[0].n, 1));
});

test('conversion failures', () => {
  const cyclic = {};
  cyclic.self = cyclic;
  const cyclicArray = [];
  cyclicArray.push(cyclicArray);
  let deep = { leaf: 1 };
  for (let i = 0; i < 200; i += 1) deep = { deep };
  const tooDeep = /^Value nested deeper than 128 levels/;
  const doc = new Document();
  const cases = [
    [() => Document.fromDict({ v: null }), 'InvalidArg', 'Unsupported value type: Null'],
    [() => Document.fromDict({ v: undefined }), 'InvalidArg', 'Unsupported value type: Undefined'],
    [() => Document.fromDict({ v: 1n }), 'InvalidArg', 'Unsupported value type: BigInt'],
    [() => Document.fromDict({ v: Symbol('s') }), 'InvalidArg', 'Unsupported value type: Symbol'],
    [() => Document.fromDict({ v: () => 1 }), 'InvalidArg', 'Unsupported value type: Function'],
    [() => Document.fromDict({ v: { a: NaN } }), 'InvalidArg', 'Invalid number'],
    [() => Document.fromDict({ v: { a: undefined } }), 'InvalidArg', 'Unsupported value type'],
    [() => Document.fromDict({ v: cyclic }), 'InvalidArg', tooDeep],
    [() => Document.fromDict({ v: cyclicArray }), 'InvalidArg', tooDeep],
    [() => Document.fromDict({ v: deep }), 'InvalidArg', tooDeep],
    [() => doc.addJson('v', cyclic), 'InvalidArg', tooDeep],
    [() => Document.fromDict({ j: cyclic }, schema), 'InvalidArg', tooDeep],
    [() => Document.fromDict({ 'a\0b': 1 }), 'GenericFailure', 'nul byte found in provided data at position: 1'],
    [() => Document.fromDict({ u: '5' }, schema), 'InvalidArg', 'Expected U64 type for field u, got unexpected value'],
    [() => Document.fromDict({ i: '5' }, schema), 'InvalidArg', 'Expected I64 type for field i, got unexpected value'],
    [() => Document.fromDict({ f: '5' }, schema), 'InvalidArg', 'Expected F64 type for field f, got unexpected value'],
    [() => Document.fromDict({ when: new Date(0) }, schema), 'InvalidArg', 'Expected DateTime type for field when, got unexpected value'],
    [() => Document.fromDict({ when: '2024-01-02' }, schema), 'InvalidArg', 'Invalid ISO date string: 2024-01-02'],
    [() => Document.fromDict({ when: 9.3e18 }, schema), 'InvalidArg', /^Date out of range/],
    [() => Document.fromDict({ h: 'a/b' }, schema), 'InvalidArg', 'Expected Facet type for field h, got unexpected value'],
    [() => Document.fromDict({ ip: 'localhost' }, schema), 'GenericFailure', 'invalid IP address syntax'],
    [() => Document.fromDict({ b: [1, 2, 3] }, schema), 'InvalidArg', 'Expected Buffer for bytes field'],
    [() => Document.fromDict({ b: 'abc' }, schema), 'InvalidArg', 'Expected Buffer for bytes field'],
    [() => Document.fromDict({}, {}), 'InvalidArg', 'Failed to recover `Schema` type from napi value'],
    [() => Document.fromDict({}, Facet.root()), 'InvalidArg', 'Failed to recover `Schema` type from napi value'],
    [() => doc.addIpAddr('x', '300.1.1.1'), 'InvalidArg', 'Invalid IP address: invalid IP address syntax'],
    [() => doc.addBytes('x', new Float64Array(2)), 'InvalidArg', /Float64Array/],
    [() => doc.addBytes('x', [1, 2]), 'InvalidArg', 'Get TypedArray info failed'],
    [() => doc.addFacet('x', '/a'), 'InvalidArg', 'Failed to recover `Facet` type from napi value'],
    [() => doc.addFacet('x', schema), 'InvalidArg', 'Failed to recover `Facet` type from napi value'],
    [() => doc.addText(1, 'a'), 'StringExpected', undefined],
    [() => doc.addText('x', 1), 'StringExpected', undefined],
    [() => doc.addUnsigned('x', '1'), 'NumberExpected', undefined],
    [() => doc.addBoolean('x', 1), 'BooleanExpected', undefined],
    [() => doc.addDate('x', 9e15), 'InvalidArg', /^Date out of range/],
    [() => Document.prototype.addText.call({}, 'x', 'y'), 'InvalidArg', 'Failed to unwrap exclusive reference of `Document` type from napi value'],
    [() => Document.prototype.toString.call(schema), 'InvalidArg', 'Failed to unwrap exclusive reference of `Document` type from napi value'],
    [() => Object.getOwnPropertyDescriptor(Document.prototype, 'numFields').get.call(Facet.root()), 'InvalidArg',
      'Failed to unwrap exclusive reference of `Document` type from napi value'],
  ];
  for (const [run, code, message] of cases) rejects(run, code, message);
  assert.strictEqual(doc.isEmpty, true);
});

test('extend replaces the lists it names and keeps what it converted before a failure', () => {
  const doc = new Document();
  doc.addText('title', 'old');
  doc.addText('keep', 'me');
  doc.extend({ title: ['one', 'two'] });
  assert.deepStrictEqual(doc.toDict(), { keep: ['me'], title: ['one', 'two'] });
  doc.extend({ u: -5, extra: 'gone' }, schema);
  assert.deepStrictEqual(doc.getAll('u'), [5]);
  assert.strictEqual(doc.getFirst('extra'), null);
  doc.extend({ title: 'x' }, null);
  doc.extend({ title: 'y' }, undefined);
  assert.deepStrictEqual(doc.getAll('title'), ['y']);
  rejects(() => doc.extend({ a: 1, b: null, c: 2 }), 'InvalidArg', 'Unsupported value type: Null');
  assert.deepStrictEqual(doc.getAll('a'), [1]);
  assert.strictEqual(doc.getFirst('c'), null);
});

test('fromDict makes instances of the class it is called on, never a half-built one', () => {
  class Mine extends Document {}
  const doc = Mine.fromDict({ a: 'x' });
  assert.ok(doc instanceof Mine);
  assert.strictEqual(doc.getFirst('a'), 'x');
  rejects(() => Document.fromDict.call({}, { a: 1 }), 'GenericFailure', 'Failed to create instance of class `fromDict`');
  // A failed constructor call through the module leaves nothing usable, and
  // the next construction with new reads its arguments again.
  rejects(() => Schema.fromJson('x'), 'InvalidArg', /^Invalid JSON/);
  assert.throws(() => new Schema(), /Class contains no `constructor`/);
  const fresh = new Document();
  assert.strictEqual(fresh.isEmpty, true);
  assert.notStrictEqual(Document.fromDict({}), Document.fromDict({}));
});

test('an exception thrown by a JavaScript coercion is thrown unchanged', () => {
  const cases = [
    [() => Document.fromDict({ title: Symbol('x') }, schema), TypeError],
    [() => Document.fromDict({ u: { valueOf() { throw new RangeError('mine'); } } }, schema), RangeError],
    [() => Document.fromDict(null), TypeError],
    [() => new Document().addJson('x', undefined), TypeError],
  ];
  for (const [run, type] of cases) {
    assert.throws(run, (err) => err instanceof type && err.code === undefined);
  }
});

test('large objects convert in time linear in their size', () => {
  // The same object as JSON text through the engine's parser is the yardstick;
  // the bound is loose enough for a busy machine and far below quadratic time.
  const keys = 160_000;
  const big = {};
  for (let i = 0; i < keys; i++) big[`k${i}`] = i;
  const text = 'x'.repeat(160_000);
  const jsonSchema = new SchemaBuilder().addJsonField('j', { stored: true }).build();
  const { Index } = require('../..');
  const writer = new Index(jsonSchema).writer(50_000_000, 1);
  let startedAt = process.hrtime.bigint();
  writer.addJson(JSON.stringify({ j: big }));
  const jsonSeconds = Number(process.hrtime.bigint() - startedAt) / 1e9;
  const bound = Math.max(3, 30 * jsonSeconds);
  const cases = [
    ['addJson with many keys', () => new Document().addJson('j', big), keys],
    ['addJson with a long string', () => new Document().addJson('j', text), text.length],
    ['fromDict with a JSON field', () => Document.fromDict({ j: big }, jsonSchema), keys],
    ['extend with a JSON field', () => new Document().extend({ j: big }, jsonSchema), keys],
  ];
  for (const [name, run, size] of cases) {
    startedAt = process.hrtime.bigint();
    run();
    const took = Number(process.hrtime.bigint() - startedAt) / 1e9;
    assert.ok(took < bound, `${name}: ${took.toFixed(2)} s for ${size} members, bound ${bound.toFixed(2)} s`);
  }
  const doc = new Document();
  doc.addJson('j', text);
  const value = doc.getFirst('j');
  assert.strictEqual(Object.keys(value).length, text.length);
  assert.strictEqual(value['159999'], 'x');
  const dict = Document.fromDict({ j: big }, jsonSchema).getFirst('j');
  assert.strictEqual(Object.keys(dict).length, keys);
  assert.strictEqual(dict.k123456, 123456);
});

test('an object listing an inherited name once keeps the own value', () => {
  const base = { shared: 'inherited', only: 'base' };
  const child = Object.create(base);
  child.shared = 'own';
  child.z = 1;
  const doc = new Document();
  doc.addJson('j', child);
  assert.deepStrictEqual(doc.getFirst('j'), { only: 'base', shared: 'own', z: 1 });
});

test('texts of every length around the read buffer cross unchanged', () => {
  // Lengths around 256 bytes, where a text stops fitting the buffer kept
  // between calls, with characters of one to four bytes at the cut.
  const texts = [];
  for (const unit of ['a', 'é', '€', '😀']) {
    for (let bytes = 240; bytes <= 270; bytes++) {
      const head = 'x'.repeat(Math.max(0, bytes - Buffer.byteLength(unit)));
      texts.push(head + unit);
    }
  }
  texts.push('', 'z'.repeat(100_000), '😀'.repeat(70_000));
  for (const text of texts) {
    const doc = new Document();
    doc.addText('x', text);
    doc.addText(text.slice(0, 300), 'name');
    assert.strictEqual(doc.getFirst('x'), text);
    assert.strictEqual(doc.getFirst(text.slice(0, 300)), 'name');
  }
});
