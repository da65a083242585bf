'use strict';

// A meta.json rewritten by hand so that its schema no longer covers the
// segments: reading gives an error, never ends the process.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { korvane, tempDir, failure } = require('./book_index');

test('a stored document whose field meta.json no longer lists is an error of doc', () => {
  const dir = tempDir();
  const schema = new korvane.SchemaBuilder().addTextField('title', { stored: true }).build();
  const writer = new korvane.Index(schema, dir).writer(20_000_000, 1);
  const doc = new korvane.Document();
  doc.addText('title', 'hello world');
  writer.addDocument(doc);
  writer.commit();
  writer.waitMergingThreads();

  const metaPath = path.join(dir, 'meta.json');
  const meta = JSON.parse(fs.readFileSync(metaPath, 'utf8'));
  meta.schema = [];
  fs.writeFileSync(metaPath, JSON.stringify(meta));

  const searcher = korvane.Index.open(dir).searcher();
  const hits = searcher.search(korvane.Query.allQuery(), 10).hits;
  assert.strictEqual(hits.length, 1);
  assert.throws(() => searcher.doc(hits[0].docAddress), failure('GenericFailure', /Data corrupted.*field id 0/));
});
