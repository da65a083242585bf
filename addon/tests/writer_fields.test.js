'use strict';

// A writer resolves the field names of gathered values once and keeps the
// ids it found: each writer by its own schema, names it does not hold left
// out, and a document of any names stored as the native document would be.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert');

const { Document, Facet, Index, Query, SchemaBuilder } = require('../..');

function stored(index) {
  index.reload();
  const searcher = index.searcher();
  return searcher.search(Query.allQuery(), 1000).hits
    .sort((a, b) => a.docAddress.doc - b.docAddress.doc)
    .map((hit) => searcher.doc(hit.docAddress).toDict());
}

// The segment files of an index of `doc` alone (or of each of an array of
// documents), by extension.
function segmentFiles(schema, doc) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-fields-'));
  try {
    const writer = new Index(schema, dir).writer(15_000_000, 1);
    for (const each of Array.isArray(doc) ? doc : [doc]) writer.addDocument(each);
    writer.commit();
    writer.waitMergingThreads();
    const files = {};
    for (const name of fs.readdirSync(dir)) {
      if (/^[0-9a-f]{32}\./.test(name)) files[path.extname(name)] = fs.readFileSync(path.join(dir, name));
    }
    return files;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
  }
}

test('each writer finds the fields of a name in its own schema', () => {
  // The same names at other ids, and a name neither schema holds.
  const schemas = [
    new SchemaBuilder()
      .addTextField('b', { stored: true }).addUnsignedField('a', { stored: true }).addTextField('c', { stored: true })
      .build(),
    new SchemaBuilder()
      .addUnsignedField('a', { stored: true }).addTextField('c', { stored: true }).addTextField('b', { stored: true })
      .build(),
  ];
  const gathered = new Document();
  gathered.addText('c', 'c1');
  gathered.addUnsigned('a', 7);
  gathered.addText('b', 'b1');
  gathered.addText('c', 'c2');
  gathered.addText('missing', 'left out');
  const native = Document.fromDict({ c: ['c1', 'c2'], a: [7], b: ['b1'], missing: ['left out'] });
  const indexes = schemas.map((schema) => new Index(schema));
  const writers = indexes.map((index) => {
    index.configReader('manual');
    return index.writer(15_000_000, 1);
  });
  // One document through writers of both schemas in turn.
  for (const writer of writers) writer.addDocument(gathered);
  for (const writer of writers) writer.commit();
  for (const [i, index] of indexes.entries()) {
    assert.deepStrictEqual(stored(index), [{ a: [7], b: ['b1'], c: ['c1', 'c2'] }]);
    // Values are listed in their names' order, as the native document lists them.
    const files = segmentFiles(schemas[i], gathered);
    assert.deepStrictEqual(Object.keys(files).sort(), ['.fast', '.fieldnorm', '.idx', '.pos', '.store', '.term']);
    assert.deepStrictEqual(files, segmentFiles(schemas[i], native));
  }
});

test('names past the kept ones, and names read with replaced characters, still find their fields', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true }).addTextField('t\uFFFD', { stored: true }).build();
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  // More unknown names than the writer keeps ids of.
  for (let i = 0; i < 600; i++) {
    const doc = new Document();
    doc.addText(`unknown${i}`, 'x');
    doc.addText('title', `doc${i}`);
    writer.addDocument(doc);
  }
  // A lone surrogate reads as U+FFFD, as the native document reads it.
  const doc = new Document();
  doc.addText('t\uD800', 'lone');
  doc.addText('title', 'last');
  writer.addDocument(doc);
  writer.commit();
  const docs = stored(index);
  assert.strictEqual(docs.length, 601);
  assert.deepStrictEqual(docs[599], { title: ['doc599'] });
  assert.deepStrictEqual(docs[600], { title: ['last'], 't\uFFFD': ['lone'] });
});

// A writer reuses what it worked out for the last document's kinds and
// names: documents whose kinds, names or number of values change from one
// to the next are each stored with their own values.
test('documents of changing kinds and names, one after another', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('n', { stored: true })
    .addFloatField('x', { stored: true })
    .build();
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(15_000_000, 1);
  // [adds, expected stored document].
  const rows = [
    [[['addText', 'title', 'a'], ['addUnsigned', 'n', 1]], { title: ['a'], n: [1] }],
    [[['addText', 'title', 'b'], ['addUnsigned', 'n', 2]], { title: ['b'], n: [2] }],
    // The same names in the other order.
    [[['addUnsigned', 'n', 3], ['addText', 'title', 'c']], { title: ['c'], n: [3] }],
    // The same names, one of another kind: values go in as they are.
    [[['addUnsigned', 'n', 4], ['addFloat', 'title', 4.5]], { title: [4.5], n: [4] }],
    [[['addUnsigned', 'n', 5], ['addText', 'title', 'e']], { title: ['e'], n: [5] }],
    // One value more, one fewer, a name the schema does not hold.
    [[['addUnsigned', 'n', 6], ['addText', 'title', 'f'], ['addFloat', 'x', 0.5]], { title: ['f'], n: [6], x: [0.5] }],
    [[['addUnsigned', 'n', 7]], { n: [7] }],
    [[['addText', 'missing', 'left out'], ['addUnsigned', 'n', 8]], { n: [8] }],
    [[['addText', 'missing', 'left out'], ['addUnsigned', 'n', 9]], { n: [9] }],
    [[['addText', 'title', 'j'], ['addText', 'title', 'k']], { title: ['j', 'k'] }],
    [[], {}],
    [[['addText', 'title', 'l'], ['addUnsigned', 'n', 12]], { title: ['l'], n: [12] }],
  ];
  const expected = [];
  for (const [adds, doc] of rows) {
    const gathered = new Document();
    for (const [method, name, value] of adds) gathered[method](name, value);
    writer.addDocument(gathered);
    expected.push(doc);
  }
  // The same document again, after others.
  const again = new Document();
  again.addText('title', 'a');
  again.addUnsigned('n', 1);
  writer.addDocument(again);
  writer.addDocument(again);
  expected.push(expected[0], expected[0]);
  writer.commit();
  assert.deepStrictEqual(stored(index), expected);
});

test('facets repeated, changed and escaped from one document to the next', () => {
  const schema = new SchemaBuilder().addFacetField('f').addTextField('t', { stored: true }).build();
  const texts = ['/a/b', '/a/b', '/a/c', '/c', '/a/b', '/a\\/b', '/a\\/b', '/', '/c', '/c\u00e9', '/c'];
  const gathered = texts.map((text, i) => {
    const doc = new Document();
    doc.addFacet('f', Facet.fromString(text));
    doc.addText('t', `d${i}`);
    return doc;
  });
  const native = texts.map((text, i) => Document.fromDict({ f: [text], t: [`d${i}`] }, schema));
  const files = segmentFiles(schema, gathered);
  assert.deepStrictEqual(Object.keys(files).sort(), ['.fast', '.fieldnorm', '.idx', '.pos', '.store', '.term']);
  assert.deepStrictEqual(files, segmentFiles(schema, native));
});

test('facets after a failed add, past the remembered length and twice in a document', () => {
  const schema = new SchemaBuilder()
    .addFacetField('f').addTextField('t', { stored: true }).addUnsignedField('n', { indexed: true }).build();
  // Longer than the writer remembers.
  const long = `/${'l'.repeat(1100)}`;
  // Each document's facets and text; `fails` adds a text to the unsigned
  // field, which the writer refuses after reading the facets.
  const rows = [
    { facets: ['/x'] }, { facets: ['/y'], fails: true }, { facets: ['/x'] }, { facets: ['/x'] },
    { facets: [long] }, { facets: [long] }, { facets: ['/x', '/x'] }, { facets: ['/y', '/x'] },
    { facets: ['/x', '/z'] }, { facets: ['/z'], fails: true }, { facets: ['/z'] }, { facets: ['/x'] },
  ];
  const kept = rows.filter((row) => !row.fails);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-fields-'));
  const files = {};
  try {
    const writer = new Index(schema, dir).writer(15_000_000, 1);
    rows.forEach((row, i) => {
      const doc = new Document();
      for (const text of row.facets) doc.addFacet('f', Facet.fromString(text));
      doc.addText('t', `d${i}`);
      if (row.fails) {
        doc.addText('n', 'not a number');
        assert.throws(() => writer.addDocument(doc));
      } else {
        writer.addDocument(doc);
      }
    });
    writer.commit();
    writer.waitMergingThreads();
    for (const name of fs.readdirSync(dir)) {
      if (/^[0-9a-f]{32}\./.test(name)) files[path.extname(name)] = fs.readFileSync(path.join(dir, name));
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
  }
  const native = kept.map((row) => Document.fromDict({ f: row.facets, t: [`d${rows.indexOf(row)}`] }, schema));
  assert.deepStrictEqual(files, segmentFiles(schema, native));
});
