'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query } = korvane;

function scores(searcher, query) {
  return searcher.search(query, 10).hits.map((hit) => hit.score);
}

const cases = [
  ['allQuery matches every document with score 1', () => {
    const searcher = bookIndex().searcher();
    assert.deepStrictEqual(scores(searcher, Query.allQuery()), [1, 1, 1, 1, 1]);
    assert.ok(Query.allQuery() instanceof Query);
  }],
  ['termQuery takes exact terms and an index option', () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const schema = index.schema;
    assert.strictEqual(searcher.search(Query.termQuery(schema, 'body', 'planet')).count, 2);
    assert.strictEqual(searcher.search(Query.termQuery(schema, 'body', 'Planet')).count, 0);
    for (const option of ['basic', 'freq', 'position', undefined, null]) {
      assert.strictEqual(searcher.search(Query.termQuery(schema, 'body', 'planet', option)).count, 2);
    }
    assert.strictEqual(searcher.search(Query.termQuery(schema, 'year', '1851')).count, 1);
  }],
  ['termQuery checks the field before the index option', () => {
    const schema = bookIndex().schema;
    const badOption = failure('InvalidArg', "Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
    assert.throws(() => Query.termQuery(schema, 'body', 'x', 'Position'), badOption);
    assert.throws(() => Query.termQuery(schema, 'nope', 'x', 'Position'),
      failure('InvalidArg', "Field 'nope' is not defined in the schema."));
    assert.throws(() => Query.termQuery(schema, 'body', 'x', 3), failure('StringExpected'));
    assert.throws(() => Query.termQuery({}, 'body', 'x'), failure('InvalidArg', 'Failed to recover `Schema` type from napi value'));
  }],
  ['boostQuery multiplies and constScoreQuery replaces scores', () => {
    const index = bookIndex();
    const searcher = index.searcher();
    const sea = Query.termQuery(index.schema, 'body', 'sea');
    const plain = scores(searcher, sea);
    const boosted = scores(searcher, Query.boostQuery(sea, 2));
    assert.deepStrictEqual(boosted, plain.map((s) => Math.fround(s * 2)));
    assert.deepStrictEqual(scores(searcher, Query.constScoreQuery(sea, 0.1)), [Math.fround(0.1), Math.fround(0.1), Math.fround(0.1)]);
    // The inner query is copied: it still searches alone.
    assert.deepStrictEqual(scores(searcher, sea), plain);
  }],
  ['boost and score must be numbers; the query a Query', () => {
    const sea = Query.allQuery();
    assert.throws(() => Query.boostQuery(sea, '2'), failure('NumberExpected'));
    assert.throws(() => Query.constScoreQuery(sea), failure('NumberExpected'));
    assert.throws(() => Query.boostQuery({}, 2), failure('InvalidArg', 'Failed to recover `Query` type from napi value'));
  }],
  ['toString wraps the engine text', () => {
    const schema = bookIndex().schema;
    assert.strictEqual(Query.allQuery().toString(), 'Query(AllQuery)');
    assert.match(Query.termQuery(schema, 'body', 'sea').toString(), /^Query\(TermQuery\(.*"sea".*\)\)$/);
    assert.match(Query.boostQuery(Query.allQuery(), 2).toString(), /^Query\(.*AllQuery.*\)$/);
    assert.throws(() => Query.prototype.toString.call({}),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Query` type from napi value'));
  }],
  ['constructors need their class as this', () => {
    const all = Query.allQuery;
    assert.throws(() => all.call(undefined), failure(undefined, 'Failed to create instance of class `allQuery`'));
    assert.throws(() => new Query(), { message: 'Class contains no `constructor`, can not new it!' });
  }],
];

for (const [name, run] of cases) test(`Query: ${name}`, run);
