'use strict';

// A Document keeps the values of its common adding methods in JavaScript
// until a method needs its native document, and a Facet made from its text
// keeps the text. Whichever way a value went, the document must read, print
// and index as if every value had gone to the native document at once.

const test = require('node:test');
const assert = require('node:assert');

const { Document, Facet, Index, Query, SchemaBuilder } = require('../..');

const schema = new SchemaBuilder()
  .addTextField('title', { stored: true })
  .addUnsignedField('u', { stored: true, fast: true })
  .addIntegerField('i', { stored: true })
  .addFloatField('f', { stored: true })
  .addBooleanField('o', { stored: true })
  .addDateField('when', { stored: true })
  .addFacetField('h', { stored: true })
  .addBytesField('b', { stored: true })
  .build();

// Every adding method once, in an order that is not the names' order, and
// values a native read may fall between.
const adds = [
  (d) => d.addText('title', 'first'),
  (d) => d.addUnsigned('u', 4294967297),
  (d) => d.addFacet('h', Facet.fromString('/a\\/b/c')),
  (d) => d.addInteger('i', -2.9),
  (d) => d.addBytes('b', Buffer.from([1, 2])),
  (d) => d.addFloat('f', -0.5),
  (d) => d.addBoolean('o', true),
  (d) => d.addDate('when', -1500),
  (d) => d.addFacet('h', Facet.fromPath(['x', 'y'])),
  (d) => d.addText('title', 'second'),
  (d) => d.addText('extra', 'not in the schema'),
  (d) => d.addDate('when', 9e15 - 1),
];

// The document with a read (which makes the native document) after the
// adds numbered in `readsAfter`.
function built(readsAfter) {
  const doc = new Document();
  adds.forEach((add, i) => {
    try {
      add(doc);
    } catch (err) {
      // The last date is out of the engine's range: refused either way.
      assert.match(err.message, /^Date out of range/);
    }
    if (readsAfter.includes(i)) assert.strictEqual(doc.isEmpty, false);
  });
  return doc;
}

test('values read, print and index alike whenever the native document is made', () => {
  const ways = [[], [0], [2, 5], [3, 8, 10], adds.map((_, i) => i)];
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  const seen = ways.map((readsAfter) => {
    const doc = built(readsAfter);
    writer.addDocument(doc);
    return { dict: doc.toDict(), text: doc.toString(), all: doc.getAll('h'), fields: doc.numFields };
  });
  for (const other of seen.slice(1)) assert.deepStrictEqual(other, seen[0]);
  assert.deepStrictEqual(seen[0].dict.title, ['first', 'second']);
  assert.deepStrictEqual(seen[0].dict.h, ['/a\\/b/c', '/x/y']);
  assert.deepStrictEqual(seen[0].dict.when, [-1000]);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const stored = searcher.search(Query.allQuery(), 10).hits.map((hit) => searcher.doc(hit.docAddress).toDict());
  assert.strictEqual(stored.length, ways.length);
  for (const dict of stored) {
    // Facet fields are indexed, never stored; extra is not in the schema.
    const { extra, h, ...stored } = seen[0].dict;
    assert.strictEqual(extra.length, 1);
    assert.strictEqual(h.length, 2);
    assert.deepStrictEqual(dict, stored);
  }
});

test('a document of many values hands them over in order', () => {
  const doc = new Document();
  const expected = [];
  for (let i = 0; i < 200; i++) {
    doc.addUnsigned(i % 3 === 0 ? 'a' : 'b', i);
    expected.push(i);
  }
  const { a, b } = doc.toDict();
  assert.deepStrictEqual([...a, ...b].sort((x, y) => x - y), expected);
  assert.deepStrictEqual(a, expected.filter((i) => i % 3 === 0));
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  const big = new Document();
  for (let i = 0; i < 100; i++) big.addText('title', `t${i}`);
  writer.addDocument(big);
  big.addText('title', 'after the add');
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const hit = searcher.search(Query.allQuery(), 1).hits[0];
  assert.strictEqual(searcher.doc(hit.docAddress).getAll('title').length, 100);
  assert.strictEqual(big.getAll('title').length, 101);
});

test('stored documents are Documents whatever the address looks like', () => {
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  const doc = new Document();
  doc.addText('title', 'stored');
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const { segmentOrd, doc: id } = searcher.search(Query.allQuery(), 1).hits[0].docAddress;
  const addresses = [{ segmentOrd, doc: id }, { doc: id, segmentOrd, other: 1 }, Object.create({ segmentOrd, doc: id })];
  for (const address of addresses) {
    const found = searcher.doc(address);
    assert.ok(found instanceof Document);
    assert.strictEqual(found.getFirst('title'), 'stored');
  }
  const failures = [
    [undefined, 'ObjectExpected', 'Failed to get property with field `segmentOrd`'],
    [{ doc: id }, 'InvalidArg', 'Missing field `segmentOrd`'],
    [{ segmentOrd: `${segmentOrd}`, doc: id }, 'NumberExpected', 'Expected a number, found string on DocAddress.segmentOrd'],
    [{ segmentOrd, doc: null }, 'NumberExpected', undefined],
    [{ segmentOrd: 7, doc: id }, 'GenericFailure', undefined],
  ];
  for (const [address, code, message] of failures) {
    assert.throws(() => searcher.doc(address), (err) => {
      assert.strictEqual(err.code, code, String(err));
      if (message !== undefined) assert.strictEqual(err.message, message);
      return true;
    });
  }
  assert.throws(() => searcher.doc.call({}, { segmentOrd, doc: id }),
    { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Searcher` type from napi value' });
  // A stored document read, then changed, then indexed again.
  const again = searcher.doc({ segmentOrd, doc: id });
  assert.deepStrictEqual([again.numFields, again.isEmpty, again.toString()], [1, false, 'Document(title=[stored])']);
  again.addText('title', 'more');
  again.addUnsigned('u', 3);
  assert.deepStrictEqual(again.toDict(), { title: ['stored', 'more'], u: [3] });
  const copy = searcher.doc({ segmentOrd, doc: id });
  writer.waitMergingThreads();
  const second = index.writer(15_000_000, 1);
  second.addDocument(again);
  second.addDocument(copy);
  second.commit();
  index.reload();
  const reread = index.searcher();
  const dicts = reread.search(Query.allQuery(), 10).hits.map((hit) => reread.doc(hit.docAddress).toDict());
  assert.deepStrictEqual(dicts.sort((a, b) => a.title.length - b.title.length),
    [{ title: ['stored'] }, { title: ['stored'] }, { title: ['stored', 'more'], u: [3] }]);
});

test('facets made from text behave as the native ones', () => {
  const made = [
    [Facet.fromString('/a/b'), Facet.fromPath(['a', 'b'])],
    [Facet.fromString('/'), Facet.root()],
    [Facet.fromString('/a\\b'), Facet.fromEncoded([97, 98])],
  ];
  for (const [fromText, native] of made) {
    assert.deepStrictEqual(fromText.toPath(), native.toPath());
    assert.strictEqual(fromText.toPathStr(), native.toString());
    assert.strictEqual(fromText.isRoot, native.isRoot);
    assert.strictEqual(fromText.isPrefixOf(native), false);
    assert.strictEqual(Facet.root().isPrefixOf(fromText), !native.isRoot);
  }
  // A constructor that hands back a facet: refused, the facet unchanged.
  const existing = Facet.fromString('/kept');
  for (const method of ['fromString', 'fromPath', 'fromEncoded', 'root']) {
    const argument = { fromString: '/other', fromPath: ['other'], fromEncoded: [111], root: undefined }[method];
    assert.throws(() => Facet[method].call(function () { return existing; }, argument),
      { code: 'GenericFailure', message: `Failed to initialize class \`${method}\`` });
  }
  assert.strictEqual(existing.toString(), '/kept');
  // A constructor that hands back some other object makes it a facet, as before.
  const plain = {};
  assert.strictEqual(Facet.fromString.call(function () { return plain; }, '/p'), plain);
  const doc = new Document();
  doc.addFacet('h', plain);
  assert.deepStrictEqual(doc.getAll('h'), ['/p']);
});

test('a stored document of many fields finds each by name', () => {
  let builder = new SchemaBuilder();
  for (let i = 0; i < 20; i++) builder = builder.addTextField(`f${i}`, { stored: true });
  const wide = builder.build();
  const index = new Index(wide);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  const doc = new Document();
  for (let i = 19; i >= 0; i--) doc.addText(`f${i}`, `v${i}`);
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const stored = searcher.doc(searcher.search(Query.allQuery(), 1).hits[0].docAddress);
  for (let i = 0; i < 20; i++) assert.strictEqual(stored.getFirst(`f${i}`), `v${i}`);
  assert.strictEqual(stored.numFields, 20);
  stored.addText('f3', 'w3');
  stored.addText('new', 'n');
  assert.deepStrictEqual(stored.getAll('f3'), ['v3', 'w3']);
  assert.deepStrictEqual([stored.getFirst('new'), stored.getFirst('f19'), stored.numFields], ['n', 'v19', 21]);
});

test('stored documents read back whole at every size and with every byte value', () => {
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  const everyByte = Buffer.alloc(512);
  for (let i = 0; i < everyByte.length; i++) everyByte[i] = i % 256;
  // Around the sizes where the stored bytes change room or form.
  const texts = ['', 'é\u0000\u00ff☃𝄞', 'x'.repeat(4000), 'y'.repeat(5000), 'z'.repeat((1 << 20) - 700),
    'w'.repeat((1 << 20) + 10), 'v'.repeat(3 << 20)];
  for (const [u, text] of texts.entries()) {
    const doc = new Document();
    doc.addUnsigned('u', u);
    doc.addText('title', text);
    doc.addBytes('b', everyByte);
    writer.addDocument(doc);
  }
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  const hits = searcher.search(Query.allQuery(), texts.length).hits;
  assert.strictEqual(hits.length, texts.length);
  for (const hit of hits) {
    const stored = searcher.doc(hit.docAddress);
    const text = texts[stored.getFirst('u')];
    assert.strictEqual(stored.getFirst('title'), text);
    assert.deepStrictEqual(Buffer.from(stored.getAll('b')[0]), everyByte);
    // The native document made from the stored one holds the same.
    stored.addText('title', 'after');
    assert.deepStrictEqual(stored.getAll('title'), [text, 'after']);
  }
});
