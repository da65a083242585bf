'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookSchema, book, tempDir, failure } = require('./book_index');

const CONSUMED = failure('GenericFailure', 'IndexWriter was consumed and no longer in a valid state');
const TOO_SMALL = failure('GenericFailure',
  "An invalid argument was passed: 'The memory arena in bytes per thread needs to be at least 15000000.'");
const TOO_LARGE = failure('GenericFailure',
  "An invalid argument was passed: 'The memory arena in bytes per thread cannot exceed 4293967295'");
const LOCKED = failure('GenericFailure',
  'Failed to acquire Lockfile: LockBusy. Some("Failed to acquire index lock. If you are using a regular directory, ' +
  'this means there is already an `IndexWriter` working on this `Directory`, in this process or in a different ' +
  'process.")');

function freshIndex() {
  const index = new korvane.Index(bookSchema());
  index.configReader('manual');
  return index;
}

function numDocs(index) {
  index.reload();
  return index.searcher().numDocs;
}

function titles(index, query) {
  index.reload();
  const searcher = index.searcher();
  return searcher.search(query, 100).hits.map((hit) => searcher.doc(hit.docAddress).getFirst('title')).sort();
}

const cases = [
  ['opstamps count adds and commits; commitOpstamp moves on rollback only', () => {
    const writer = freshIndex().writer(20_000_000, 1);
    assert.strictEqual(writer.commitOpstamp, 0n);
    assert.strictEqual(writer.addDocument(book('a', 'x', 1)), 0n);
    assert.strictEqual(writer.addDocument(book('b', 'x', 2)), 1n);
    // Merges considered when a segment arrives take a stamp too.
    const committed = writer.commit();
    assert.ok(committed >= 2n);
    assert.strictEqual(writer.commitOpstamp, 0n);
    assert.strictEqual(writer.rollback(), committed);
    assert.strictEqual(writer.commitOpstamp, committed);
    assert.ok(writer.addDocument(book('c', 'x', 3)) >= committed);
    writer.waitMergingThreads();
  }],
  ['budgets below the minimum or at the refused size fail with the engine texts', () => {
    const index = freshIndex();
    assert.throws(() => index.writer(10_000_000), TOO_SMALL);
    assert.throws(() => index.writer(64_000_000, 8), TOO_SMALL);
    assert.throws(() => index.writer(4_293_967_295, 1), TOO_LARGE);
    assert.throws(() => index.writer(4_294_967_295, 1), TOO_LARGE);
    // A refused budget leaves the lock free.
    index.writer(30_000_000).waitMergingThreads();
    index.writer(undefined, null).waitMergingThreads();
  }],
  ['a second writer fails on the lock until the first is consumed', () => {
    for (const index of [freshIndex(), new korvane.Index(bookSchema(), tempDir())]) {
      const first = index.writer(20_000_000, 1);
      assert.throws(() => index.writer(20_000_000, 1), LOCKED);
      first.waitMergingThreads();
      index.writer(20_000_000, 1).waitMergingThreads();
    }
  }],
  ['a consumed writer refuses every method but garbageCollectFiles', () => {
    const writer = freshIndex().writer(20_000_000, 1);
    writer.waitMergingThreads();
    assert.throws(() => writer.commit(), CONSUMED);
    assert.throws(() => writer.rollback(), CONSUMED);
    assert.throws(() => writer.addDocument(book('a', 'x', 1)), CONSUMED);
    assert.throws(() => writer.addJson('{}'), CONSUMED);
    assert.throws(() => writer.deleteAllDocuments(), CONSUMED);
    assert.throws(() => writer.deleteDocumentsByTerm('title', 'a'), CONSUMED);
    assert.throws(() => writer.deleteDocumentsByQuery(korvane.Query.allQuery()), CONSUMED);
    assert.throws(() => writer.waitMergingThreads(), CONSUMED);
    assert.throws(() => writer.commitOpstamp, CONSUMED);
    assert.strictEqual(writer.garbageCollectFiles(), undefined);
  }],
  ['arguments are converted before the consumed state is looked at', () => {
    const writer = freshIndex().writer(20_000_000, 1);
    writer.waitMergingThreads();
    assert.throws(() => writer.addDocument({}), failure('InvalidArg', 'Failed to recover `Document` type from napi value'));
    assert.throws(() => writer.deleteDocumentsByQuery(book('a', 'x', 1)),
      failure('InvalidArg', 'Failed to recover `Query` type from napi value'));
    assert.throws(() => writer.deleteDocumentsByTerm('nope', 'a'),
      failure('InvalidArg', "Field 'nope' is not defined in the schema."));
  }],
  ['commit makes added documents searchable; rollback drops uncommitted ones', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    writer.addDocument(book('a', 'x', 1));
    writer.commit();
    writer.addDocument(book('b', 'x', 2));
    writer.rollback();
    writer.commit();
    assert.deepStrictEqual(titles(index, korvane.Query.allQuery()), ['a']);
    writer.waitMergingThreads();
  }],
  ['addJson parses one object and refuses anything else', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    assert.strictEqual(writer.addJson('{"title": "json", "year": 7, "unknown": [1, 2]}'), 0n);
    for (const text of ['[]', '3', '{"title": "a"} x', '{']) {
      assert.throws(() => writer.addJson(text), failure('GenericFailure', 'The provided string is not valid JSON'));
    }
    assert.throws(() => writer.addJson('{"year": "soon"}'),
      failure('GenericFailure', /^The field '"year"' could not be parsed: /));
    writer.commit();
    assert.deepStrictEqual(titles(index, korvane.Query.allQuery()), ['json']);
    writer.waitMergingThreads();
  }],
  ['addDocument refuses a value of the wrong kind at once, spending no opstamp', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    const bad = new korvane.Document();
    bad.addText('year', 'soon');
    assert.throws(() => writer.addDocument(bad), failure('GenericFailure', /U64/));
    const other = new korvane.Document();
    other.addText('unknown', 'skipped');
    assert.strictEqual(writer.addDocument(other), 0n);
    writer.commit();
    assert.strictEqual(numDocs(index), 1);
    writer.waitMergingThreads();
  }],
  ['addDocument leaves its Document unchanged', () => {
    const writer = freshIndex().writer(20_000_000, 1);
    const doc = book('a', 'x', 1);
    const before = doc.toString();
    writer.addDocument(doc);
    assert.strictEqual(doc.toString(), before);
    writer.waitMergingThreads();
  }],
  ['deletes by term and by query take effect at the next commit', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    for (const [title, year] of [['a', 1], ['b', 2], ['c', 3], ['d', 3]]) writer.addDocument(book(title, 'x', year));
    const committed = writer.commit();
    const byTerm = writer.deleteDocumentsByTerm('title', 'a');
    assert.ok(byTerm > committed);
    assert.strictEqual(writer.deleteDocumentsByQuery(korvane.Query.termQuery(index.schema, 'year', 3)), byTerm + 1n);
    assert.strictEqual(numDocs(index), 4);
    writer.commit();
    assert.deepStrictEqual(titles(index, korvane.Query.allQuery()), ['b']);
    writer.waitMergingThreads();
  }],
  ['a delete by term that the engine refuses still answers an opstamp', () => {
    const schema = new korvane.SchemaBuilder().addUnsignedField('stored_only', { stored: true }).build();
    const writer = new korvane.Index(schema).writer(20_000_000, 1);
    assert.strictEqual(writer.deleteDocumentsByTerm('stored_only', 4), 0n);
    assert.strictEqual(writer.deleteDocumentsByTerm('stored_only', '5'), 1n);
    assert.throws(() => writer.deleteDocumentsByQuery(korvane.Query.termQuery(schema, 'stored_only', 4)),
      failure('GenericFailure'));
    writer.waitMergingThreads();
  }],
  ['deleteAllDocuments empties the index at commit, or not at all after rollback', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    writer.addDocument(book('a', 'x', 1));
    writer.addDocument(book('b', 'x', 1));
    const committed = writer.commit();
    writer.rollback();
    assert.strictEqual(writer.deleteAllDocuments(), undefined);
    writer.rollback();
    assert.strictEqual(numDocs(index), 2);
    writer.deleteAllDocuments();
    // The counter goes back to the last commit.
    assert.strictEqual(writer.addDocument(book('c', 'x', 1)), committed);
    writer.commit();
    assert.deepStrictEqual(titles(index, korvane.Query.allQuery()), ['c']);
    writer.waitMergingThreads();
  }],
  ['waitMergingThreads leaves added but uncommitted documents out and frees the lock', () => {
    const index = freshIndex();
    const writer = index.writer(20_000_000, 1);
    writer.addDocument(book('a', 'x', 1));
    writer.commit();
    writer.addDocument(book('b', 'x', 1));
    assert.strictEqual(writer.waitMergingThreads(), undefined);
    assert.strictEqual(numDocs(index), 1);
    const next = index.writer(20_000_000, 1);
    assert.ok(next.commitOpstamp >= 1n);
    next.waitMergingThreads();
  }],
  ['many commits leave every document searchable once merges end', () => {
    const index = new korvane.Index(bookSchema(), tempDir());
    index.configReader('manual');
    const writer = index.writer(40_000_000, 2);
    for (let commit = 0; commit < 12; commit++) {
      for (let i = 0; i < 20; i++) writer.addDocument(book(`t${commit}`, `body ${i}`, i));
      writer.commit();
    }
    writer.waitMergingThreads();
    assert.strictEqual(numDocs(index), 240);
  }],
  ['IndexWriter cannot be constructed', () => {
    assert.throws(() => new korvane.IndexWriter(), { message: 'Class contains no `constructor`, can not new it!' });
  }],
];

for (const [name, run] of cases) test(`IndexWriter: ${name}`, run);
