'use strict';

// The opstamps of addJson and addDocument come back as BigInts on both sides
// of 2^32, where the add-on changes how it hands them over.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { korvane, tempDir } = require('./book_index');

test('addJson and addDocument answer each opstamp as a BigInt across 2^32', () => {
  const dir = tempDir();
  const schema = new korvane.SchemaBuilder().addTextField('title', { stored: true }).build();
  const first = new korvane.Index(schema, dir).writer(20_000_000, 1);
  assert.strictEqual(first.addJson('{"title":"a"}'), 0n);
  first.commit();
  first.waitMergingThreads();

  // A committed opstamp just below 2^32, as after some four billion operations.
  const metaPath = path.join(dir, 'meta.json');
  const meta = JSON.parse(fs.readFileSync(metaPath, 'utf8'));
  meta.opstamp = 2 ** 32 - 2;
  fs.writeFileSync(metaPath, JSON.stringify(meta));

  const writer = korvane.Index.open(dir).writer(20_000_000, 1);
  const asDocument = (title) => {
    const doc = new korvane.Document();
    doc.addText('title', title);
    return writer.addDocument(doc);
  };
  const opstamps = [
    writer.addJson('{"title":"b"}'), asDocument('c'),
    asDocument('d'), writer.addJson('{"title":"e"}'),
    writer.addJson('{"title":"f"}'), asDocument('g'),
  ];
  assert.deepStrictEqual(opstamps, [2n ** 32n - 2n, 2n ** 32n - 1n, 2n ** 32n, 2n ** 32n + 1n, 2n ** 32n + 2n, 2n ** 32n + 3n]);
  assert.ok(writer.commit() > 2n ** 32n + 3n);
  writer.waitMergingThreads();
  const searcher = korvane.Index.open(dir).searcher();
  assert.strictEqual(searcher.search(korvane.Query.allQuery(), 10).hits.length, 7);
});
