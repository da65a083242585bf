'use strict';

// A writer reuses what it worked out for the last document's kinds and
// names: documents whose kinds, names or number of values change from one
// to the next are each stored with their own values.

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

// The segment files of an index of `docs`, by extension.
function segmentFiles(schema, docs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-shapes-'));
  try {
    const writer = new Index(schema, dir).writer(15_000_000, 1);
    for (const doc of docs) writer.addDocument(doc);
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
