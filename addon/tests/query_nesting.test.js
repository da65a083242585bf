'use strict';

// Nested queries share their children, and trees deeper than 1,000 levels
// are refused with an error by every call that walks them.

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query, Occur } = korvane;

const TOO_DEEP = failure('GenericFailure',
  "An invalid argument was passed: 'Query nested 1001 levels deep, more than the 1000 allowed'");

const kinds = [
  ['booleanQuery', (q) => Query.booleanQuery([{ occur: Occur.Must, query: q }])],
  ['disjunctionMaxQuery', (q) => Query.disjunctionMaxQuery([q])],
  ['constScoreQuery', (q) => Query.constScoreQuery(q, 1)],
  ['boostQuery', (q) => Query.boostQuery(q, 2)],
];

function nested(index, wrap, levels) {
  let query = Query.termQuery(index.schema, 'body', 'sea');
  for (let level = 1; level < levels; ++level) query = wrap(query);
  return query;
}

for (const [name, wrap] of kinds) {
  test(`${name}: 1,000 levels search, count and print; 1,001 levels throw`, () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const deepest = nested(index, wrap, 1000);
    assert.strictEqual(searcher.search(deepest, 10).count, 3);
    assert.match(deepest.toString(), /TermQuery/);

    const tooDeep = wrap(deepest);
    assert.throws(() => searcher.search(tooDeep, 10), TOO_DEEP);
    assert.throws(() => searcher.search(tooDeep, 10, true, 'year'), TOO_DEEP);
    assert.throws(() => tooDeep.toString(), TOO_DEEP);
    const writer = index.writer(20_000_000, 1);
    assert.throws(() => writer.deleteDocumentsByQuery(tooDeep), TOO_DEEP);
    writer.waitMergingThreads();
    // Its shared sub-tree still works on its own.
    assert.strictEqual(searcher.search(deepest, 10).count, 3);
  });
}

test('queries built from a query behave as deep copies of it', () => {
  const searcher = bookIndex().searcher();
  const sea = Query.termQuery(bookIndex().schema, 'body', 'sea');
  const both = Query.booleanQuery([{ occur: Occur.Should, query: sea }, { occur: Occur.Should, query: sea }]);
  const boosted = Query.boostQuery(both, 2);
  const text = both.toString();
  assert.strictEqual(searcher.search(boosted, 10).count, 3);
  assert.deepStrictEqual(searcher.search(boosted, 10).hits.map((h) => h.score),
    searcher.search(both, 10).hits.map((h) => h.score * 2));
  assert.strictEqual(both.toString(), text);
  assert.strictEqual(searcher.search(sea, 10).count, 3);
});
