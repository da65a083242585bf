'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { korvane, bookSchema, book, tempDir, failure } = require('./book_index');

function otherSchema() {
  return new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('year', { stored: true, indexed: true, fast: false })
    .build();
}

function count(index) {
  index.reload();
  return index.searcher().numDocs;
}

function addOne(index) {
  const writer = index.writer(20_000_000, 1);
  writer.addDocument(book('t', 'b', 1));
  writer.commit();
  writer.waitMergingThreads();
}

const cases = [
  ['without a path the index lives in memory, each one apart', () => {
    const a = new korvane.Index(bookSchema());
    const b = new korvane.Index(bookSchema());
    addOne(a);
    assert.strictEqual(count(a), 1);
    assert.strictEqual(count(b), 0);
  }],
  ['an empty directory gets meta.json; reopening with an equal schema sees the documents', () => {
    const dir = tempDir();
    const index = new korvane.Index(bookSchema(), dir);
    assert.ok(fs.existsSync(path.join(dir, 'meta.json')));
    addOne(index);
    assert.strictEqual(count(new korvane.Index(bookSchema(), dir)), 1);
    assert.strictEqual(count(new korvane.Index(bookSchema(), dir, null)), 1);
    assert.strictEqual(count(korvane.Index.open(dir)), 1);
  }],
  ['a schema differing in one option is refused on reuse', () => {
    const dir = tempDir();
    new korvane.Index(bookSchema(), dir);
    assert.throws(() => new korvane.Index(otherSchema(), dir),
      failure('GenericFailure', "Schema error: 'An index exists but the schema does not match.'"));
  }],
  ['reuse false empties an index that was there', () => {
    const dir = tempDir();
    addOne(new korvane.Index(bookSchema(), dir));
    const fresh = new korvane.Index(otherSchema(), dir, false);
    assert.strictEqual(count(fresh), 0);
    assert.strictEqual(fresh.schema.toJSON(), otherSchema().toJSON());
  }],
  ['a missing directory is never created', () => {
    const dir = path.join(tempDir(), 'missing');
    assert.throws(() => new korvane.Index(bookSchema(), dir),
      failure('GenericFailure', `Directory does not exist: '${dir}'.`));
    assert.throws(() => korvane.Index.open(dir),
      failure('GenericFailure', /^Failed to open the directory: '/));
    assert.throws(() => korvane.Index.exists(dir), failure('GenericFailure', `Directory does not exist: '${dir}'.`));
    assert.ok(!fs.existsSync(dir));
  }],
  ['a file is not a directory', () => {
    const file = path.join(tempDir(), 'file');
    fs.writeFileSync(file, 'x');
    assert.throws(() => new korvane.Index(bookSchema(), file),
      failure('GenericFailure', `Path exists but is not a directory: '${file}'.`));
  }],
  ['exists answers whether meta.json is there', () => {
    const dir = tempDir();
    assert.strictEqual(korvane.Index.exists(dir), false);
    new korvane.Index(bookSchema(), dir);
    assert.strictEqual(korvane.Index.exists(dir), true);
  }],
  ['open on a directory without an index fails with the open-read text', () => {
    assert.throws(() => korvane.Index.open(tempDir()), failure('GenericFailure', /^Failed to open file for read: '/));
  }],
  ['open called off its class fails to create the instance', () => {
    const dir = tempDir();
    new korvane.Index(bookSchema(), dir);
    const open = korvane.Index.open;
    assert.throws(() => open.call({}, dir), failure(undefined, 'Failed to create instance of class `open`'));
  }],
  ['configReader takes the policy words in any case', () => {
    const index = new korvane.Index(bookSchema());
    for (const word of ['commit', 'OnCommit', 'ON-COMMIT', 'oncommit', 'Manual', undefined, null]) {
      assert.strictEqual(index.configReader(word), undefined);
    }
    index.configReader('manual', 0);
    index.configReader('manual', 3);
    assert.throws(() => index.configReader('never'),
      failure('InvalidArg', "Invalid reload policy, valid choices are: 'manual' and 'OnCommit'"));
    assert.throws(() => index.configReader(1), failure('StringExpected'));
  }],
  ['a manual reader changes on reload only; an old searcher keeps its generation', () => {
    const index = new korvane.Index(bookSchema());
    index.configReader('manual');
    const before = index.searcher();
    addOne(index);
    assert.strictEqual(index.searcher().numDocs, 0);
    index.reload();
    assert.strictEqual(index.searcher().numDocs, 1);
    assert.strictEqual(before.numDocs, 0);
  }],
  ['an on-commit reader picks up a commit by itself', async () => {
    const dir = tempDir();
    const index = new korvane.Index(bookSchema(), dir);
    addOne(index);
    for (let i = 0; i < 100 && index.searcher().numDocs === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.strictEqual(index.searcher().numDocs, 1);
  }],
  ['the schema getter gives a new object each time, describing the same schema', () => {
    const index = new korvane.Index(bookSchema());
    const a = index.schema;
    const b = index.schema;
    assert.notStrictEqual(a, b);
    assert.ok(a instanceof korvane.Schema);
    assert.strictEqual(a.toJSON(), bookSchema().toJSON());
  }],
  ['every index knows the stemming analyzers', () => {
    const schema = new korvane.SchemaBuilder()
      .addTextField('fr', { tokenizerName: 'fr_stem' })
      .addTextField('en', { tokenizerName: 'en_stem' })
      .build();
    const index = new korvane.Index(schema);
    index.configReader('manual');
    const writer = index.writer(20_000_000, 1);
    const doc = new korvane.Document();
    doc.addText('fr', 'les chevaux mangeaient');
    doc.addText('en', 'running horses');
    writer.addDocument(doc);
    writer.commit();
    writer.waitMergingThreads();
    index.reload();
    const searcher = index.searcher();
    assert.strictEqual(searcher.docFreq('fr', 'cheval'), 1);
    assert.strictEqual(searcher.docFreq('fr', 'chevaux'), 0);
    assert.strictEqual(searcher.docFreq('en', 'run'), 1);
  }],
  ['a schema that is no Schema is refused', () => {
    assert.throws(() => new korvane.Index({}), failure('InvalidArg', 'Failed to recover `Schema` type from napi value'));
    assert.throws(() => new korvane.Index(new korvane.SchemaBuilder()),
      failure('InvalidArg', 'Failed to recover `Schema` type from napi value'));
  }],
  ['a method called on another object fails to unwrap', () => {
    assert.throws(() => korvane.Index.prototype.reload.call({}),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Index` type from napi value'));
    assert.throws(() => korvane.Index.prototype.searcher.call(bookSchema()),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Index` type from napi value'));
  }],
];

for (const [name, run] of cases) test(`Index: ${name}`, run);
