'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, book, bookIndex, failure } = require('./book_index');

const { Query, Order } = korvane;

function titlesOf(searcher, result) {
  return result.hits.map((hit) => searcher.doc(hit.docAddress).getFirst('title'));
}

const cases = [
  ['a plain search ranks by score with a count', () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const result = searcher.search(Query.termQuery(index.schema, 'body', 'sea'));
    assert.deepStrictEqual(Object.keys(result), ['hits', 'count']);
    assert.strictEqual(result.count, 3);
    assert.strictEqual(result.hits.length, 3);
    for (const hit of result.hits) assert.deepStrictEqual(Object.keys(hit), ['score', 'docAddress']);
    assert.deepStrictEqual(Object.keys(result.hits[0].docAddress), ['segmentOrd', 'doc']);
    const scores = result.hits.map((hit) => hit.score);
    assert.deepStrictEqual(scores, [...scores].sort((a, b) => b - a));
    assert.strictEqual(Math.fround(scores[0]), scores[0]);
  }],
  ['limit, offset and count', () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const all = Query.allQuery();
    assert.strictEqual(searcher.search(all).hits.length, 5);
    const limited = searcher.search(all, 2, false);
    assert.deepStrictEqual(Object.keys(limited), ['hits']);
    assert.strictEqual(limited.hits.length, 2);
    const page = searcher.search(all, 2, null, null, 3);
    assert.strictEqual(page.hits.length, 2);
    assert.strictEqual(page.count, 5);
    const past = searcher.search(all, 10, true, undefined, 5);
    assert.deepStrictEqual(past, { hits: [], count: 5 });
    assert.throws(() => searcher.search(all, 0), failure('GenericFailure', /Limit must be strictly greater than 0/));
    assert.strictEqual(searcher.search(all, 4294967295, true, null, 4294967295).hits.length, 0);
  }],
  ['equal scores come in address order', () => {
    const searcher = bookIndex().searcher();
    const hits = searcher.search(Query.allQuery(), 5).hits;
    assert.deepStrictEqual(hits.map((h) => h.docAddress.doc), [0, 1, 2, 3, 4]);
    assert.ok(hits.every((h) => h.score === 1));
  }],
  ['ordering by a fast field, both ways', () => {
    const searcher = bookIndex().searcher();
    const desc = searcher.search(Query.allQuery(), 3, true, 'year');
    for (const hit of desc.hits) assert.deepStrictEqual(Object.keys(hit), ['order', 'docAddress']);
    assert.deepStrictEqual(desc.hits.map((h) => h.order), [1965, 1961, 1952]);
    const asc = searcher.search(Query.allQuery(), 2, false, 'year', 0, Order.Asc);
    assert.deepStrictEqual(asc.hits.map((h) => h.order), [1851, 1904]);
    assert.deepStrictEqual(titlesOf(searcher, asc), ['Moby Dick', 'The Sea Wolf']);
    const skipped = searcher.search(Query.allQuery(), 2, false, 'year', 1, Order.Desc);
    assert.deepStrictEqual(skipped.hits.map((h) => h.order), [1961, 1952]);
    assert.throws(() => searcher.search(Query.allQuery(), 2, false, 'title'),
      failure('GenericFailure', /fast field/i));
  }],
  ['order is read even without a field to order by', () => {
    const searcher = bookIndex().searcher();
    assert.strictEqual(searcher.search(Query.allQuery(), 1, true, null, 0, Order.Asc).count, 5);
    assert.throws(() => searcher.search(Query.allQuery(), 1, true, null, 0, 2),
      failure('InvalidArg', 'value `2` does not match any variant of enum `Order`'));
  }],
  ['arguments of the wrong kind', () => {
    const searcher = bookIndex().searcher();
    assert.throws(() => searcher.search({}), failure('InvalidArg', 'Failed to recover `Query` type from napi value'));
    assert.throws(() => searcher.search(Query.allQuery(), 'ten'), failure('NumberExpected'));
    assert.throws(() => searcher.search(Query.allQuery(), 1, 'yes'), failure('BooleanExpected'));
    assert.throws(() => searcher.search(Query.allQuery(), 1, true, 7), failure('StringExpected'));
  }],
  ['doc gives the stored fields only', () => {
    const searcher = bookIndex().searcher();
    const doc = searcher.doc({ segmentOrd: 0, doc: 1, extra: true });
    assert.ok(doc instanceof korvane.Document);
    assert.deepStrictEqual(doc.toDict(), { title: ['Moby Dick'], year: [1851] });
  }],
  ['doc refuses addresses outside the searcher', () => {
    const searcher = bookIndex().searcher();
    assert.throws(() => searcher.doc({ segmentOrd: 1, doc: 0 }), failure('GenericFailure'));
    assert.throws(() => searcher.doc({ segmentOrd: 0, doc: 5 }), failure('GenericFailure'));
    assert.throws(() => searcher.doc({ segmentOrd: 0 }), failure('InvalidArg', 'Missing field `doc`'));
  }],
  ['a hit address passed back reads the same document', () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const [hit] = searcher.search(Query.termQuery(index.schema, 'title', 'dune'), 1).hits;
    assert.strictEqual(searcher.doc(hit.docAddress).getFirst('title'), 'Dune');
  }],
  ['docFreq counts exact terms', () => {
    const searcher = bookIndex().searcher();
    assert.strictEqual(searcher.docFreq('body', 'sea'), 3);
    assert.strictEqual(searcher.docFreq('body', 'Sea'), 0);
    assert.strictEqual(searcher.docFreq('year', 1965), 1);
    assert.strictEqual(searcher.docFreq('year', '1965'), 1);
    assert.throws(() => searcher.docFreq('nope', 1), failure('InvalidArg', "Field 'nope' is not defined in the schema."));
  }],
  ['numDocs and numSegments', () => {
    const searcher = bookIndex().searcher();
    assert.strictEqual(searcher.numDocs, 5);
    assert.strictEqual(searcher.numSegments, 1);
  }],
  ['an old searcher keeps its counts after deletes are committed', () => {
    const index = bookIndex();
    const old = index.searcher();
    const writer = index.writer(20_000_000, 1);
    writer.deleteDocumentsByTerm('title', 'dune');
    writer.addDocument(book('Ubik', 'a world decaying', 1969));
    writer.addDocument(book('Kindred', 'a time slip', 1979));
    writer.commit();
    writer.waitMergingThreads();
    index.reload();
    const fresh = index.searcher();
    assert.strictEqual(fresh.numDocs, 6);
    assert.strictEqual(fresh.search(Query.allQuery()).count, 6);
    assert.strictEqual(fresh.docFreq('title', 'dune'), 1);
    assert.strictEqual(old.numDocs, 5);
    assert.strictEqual(old.numSegments, 1);
    assert.strictEqual(old.search(Query.allQuery()).count, 5);
    assert.strictEqual(old.doc({ segmentOrd: 0, doc: 2 }).getFirst('title'), 'Dune');
  }],
  ['Searcher cannot be constructed and its methods check this', () => {
    assert.throws(() => new korvane.Searcher(), { message: 'Class contains no `constructor`, can not new it!' });
    assert.throws(() => korvane.Searcher.prototype.search.call({}, Query.allQuery()),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Searcher` type from napi value'));
  }],
];

for (const [name, run] of cases) test(`Searcher: ${name}`, run);
