'use strict';

// A writer resolves the field names of gathered values once and keeps the
// ids it found: each writer by its own schema, names it does not hold left
// out, and a document of any names stored as the native document would be.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert');

const { Document, Index, Query, SchemaBuilder } = require('../..');

function stored(index) {
  index.reload();
  const searcher = index.searcher();
  return searcher.search(Query.allQuery(), 1000).hits
    .sort((a, b) => a.docAddress.doc - b.docAddress.doc)
    .map((hit) => searcher.doc(hit.docAddress).toDict());
}

// The segment files of an index of `doc` alone, by extension.
function segmentFiles(schema, doc) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-fields-'));
  try {
    const writer = new Index(schema, dir).writer(15_000_000, 1);
    writer.addDocument(doc);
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
