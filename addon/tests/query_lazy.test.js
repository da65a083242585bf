'use strict';

// Query.termQuery makes most term queries as plain objects whose native
// query is built on first use. Each one must behave, in every method and
// every consumer, as the native query of the same arguments: here the
// native one comes from a subclass, whose termQuery always goes native.

const test = require('node:test');
const assert = require('node:assert');
const util = require('node:util');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query, Occur, Index, SchemaBuilder, SnippetGenerator, Document } = korvane;

class NativeMade extends Query {}

function described(err) {
  return [err.constructor.name, err.code, err.message];
}

// The outcome of a call: its error's class, code and message, or its value
// through `read`, or the error of that.
function outcome(run, read = (value) => value) {
  let value;
  try {
    value = run();
  } catch (err) {
    return { error: described(err) };
  }
  try {
    return { value: read(value) };
  } catch (err) {
    return { readError: described(err) };
  }
}

function hitsOf(result) {
  return JSON.stringify(result);
}

// A searcher and its schema: text fields, a u64, an indexed and an unindexed bytes field and a facet.
function fixture() {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addUnsignedField('year', { stored: true, indexed: true, fast: true })
    .addBytesField('code', { indexed: true })
    .addBytesField('raw')
    .addFacetField('shelf')
    .build();
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  const rows = [
    ['Moby Dick', 'a whale, a captain and the sea', 1851, 'mb'],
    ['Dune', 'a desert planet and its spice', 1965, 'dn'],
    ['The Sea Wolf', 'a brutal captain of a sealing ship at sea', 1904, 'sw'],
  ];
  for (const [title, body, year, code] of rows) {
    const doc = new Document();
    doc.addText('title', title);
    doc.addText('body', body);
    doc.addUnsigned('year', year);
    doc.addBytes('code', Buffer.from(code));
    writer.addDocument(doc);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return { index, schema, searcher: index.searcher() };
}

test('lazy termQuery: the object has the shape of a native Query', () => {
  const { schema } = fixture();
  const lazy = Query.termQuery(schema, 'body', 'sea');
  const native = NativeMade.termQuery(schema, 'body', 'sea');
  assert.strictEqual(Object.getPrototypeOf(lazy), Query.prototype);
  assert.ok(lazy instanceof Query);
  assert.strictEqual(lazy.constructor, Query);
  assert.deepStrictEqual(Reflect.ownKeys(lazy), []);
  assert.deepStrictEqual(Reflect.ownKeys(native), []);
  assert.strictEqual(util.inspect(lazy), 'Query {}');
  assert.strictEqual(JSON.stringify(lazy), '{}');
  assert.strictEqual(Object.isExtensible(lazy), true);
  assert.strictEqual(lazy.toString, Query.prototype.toString);
  const descriptor = Object.getOwnPropertyDescriptor(Query, 'termQuery');
  assert.deepStrictEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [false, false, false]);
  assert.deepStrictEqual([Query.termQuery.name, Query.termQuery.length], ['', 0]);
  assert.ok(Object.getOwnPropertyNames(Query).indexOf('termQuery') < Object.getOwnPropertyNames(Query).indexOf('termSetQuery'));
});

test('lazy termQuery: the same result or error as the native termQuery for every argument', () => {
  const { schema, searcher } = fixture();
  const other = new SchemaBuilder().addTextField('other').build();
  const rows = [
    [schema, 'body', 'sea'],
    [schema, 'body', 'sea', undefined],
    [schema, 'body', 'sea', null],
    [schema, 'body', 'sea', 'basic'],
    [schema, 'body', 'sea', 'freq'],
    [schema, 'body', 'sea', 'position'],
    [schema, 'body', 'sea', 'Position'],
    [schema, 'body', 'sea', 3],
    [schema, 'title', 'dune'],
    [schema, 'code', 'mb'],
    [schema, 'raw', 'mb'],
    [schema, 'body', ''],
    [schema, 'body', 'caf\u00e9 \ud800'],
    [schema, 'nope', 'sea'],
    [schema, 'nope', 'sea', 'Position'],
    [schema, 'year', '1851'],
    [schema, 'year', 'x1851'],
    [schema, 'shelf', 'no slash'],
    [schema, 'shelf', '/a'],
    [schema, 'body', 17],
    [schema, 'body', { toString: () => 'sea' }],
    [schema, 'body', undefined],
    [schema, 'body', Symbol('sea')],
    [schema, 17, 'sea'],
    [schema, undefined, 'sea'],
    [other, 'body', 'sea'],
    [{}, 'body', 'sea'],
    [Object.create(schema), 'body', 'sea'],
    [undefined, 'body', 'sea'],
    ['body', 'body', 'sea'],
    [Query.allQuery(), 'body', 'sea'],
  ];
  const searched = (query) => [query.toString(), hitsOf(searcher.search(query, 10))];
  for (const args of rows) {
    const label = util.inspect(args, { depth: 0 });
    const lazy = outcome(() => Query.termQuery(...args), searched);
    const native = outcome(() => NativeMade.termQuery(...args), searched);
    assert.deepStrictEqual(lazy, native, label);
  }
  // Not called on the class: the native termQuery's own failures.
  const detached = Query.termQuery;
  assert.throws(() => detached(schema, 'body', 'sea'), failure(undefined, 'Failed to create instance of class `termQuery`'));
  assert.throws(() => detached.call({}, schema, 'body', 'sea'), failure(undefined, 'Failed to create instance of class `termQuery`'));
  const made = NativeMade.termQuery(schema, 'body', 'sea');
  assert.strictEqual(Object.getPrototypeOf(made), NativeMade.prototype);
  assert.throws(() => new Query.termQuery(schema, 'body', 'sea'), failure(undefined, 'Failed to create instance of class `termQuery`'));
});

test('lazy termQuery: every consumer gives what the native query gives', () => {
  const { index, schema, searcher } = fixture();
  const pairs = ['sea', 'captain', 'absent'].map((word) => [Query.termQuery(schema, 'body', word), NativeMade.termQuery(schema, 'body', word)]);
  const uses = [
    ['search', (q) => hitsOf(searcher.search(q, 10))],
    ['search with every option', (q) => hitsOf(searcher.search(q, 2, false, 'year', 1, korvane.Order.Asc))],
    ['search with a bad limit', (q) => searcher.search(q, 'x')],
    ['search ordered by a missing field', (q) => searcher.search(q, 10, true, 'nope')],
    ['toString', (q) => q.toString()],
    ['toString called apart', (q) => Query.prototype.toString.call(q)],
    ['explain', (q) => q.explain(searcher, { segmentOrd: 0, doc: 0 }).toJson()],
    ['explain of a bad address', (q) => q.explain(searcher, { segmentOrd: 9, doc: 0 }).toJson()],
    ['explain without a searcher', (q) => q.explain({}, { segmentOrd: 0, doc: 0 })],
    ['aggregate', (q) => searcher.aggregate(q, JSON.stringify({ years: { stats: { field: 'year' } } }))],
    ['booleanQuery', (q) => hitsOf(searcher.search(Query.booleanQuery([
      { occur: Occur.Must, query: q }, { occur: Occur.MustNot, query: Query.termQuery(schema, 'body', 'whale') }]), 10))],
    ['booleanQuery of one clause', (q) => hitsOf(searcher.search(Query.booleanQuery([{ occur: Occur.Should, query: q }]), 10))],
    ['boostQuery', (q) => hitsOf(searcher.search(Query.boostQuery(q, 2.5), 10))],
    ['constScoreQuery', (q) => hitsOf(searcher.search(Query.constScoreQuery(q, 0.5), 10))],
    ['disjunctionMaxQuery', (q) => hitsOf(searcher.search(Query.disjunctionMaxQuery([q, Query.termQuery(schema, 'title', 'dune')], 0.2), 10))],
    ['nested combinators', (q) => Query.boostQuery(Query.booleanQuery([{ occur: Occur.Should, query: q }]), 3).toString()],
    ['snippets', (q) => {
      const doc = new Document();
      doc.addText('body', 'the sea and a captain of the sea');
      return SnippetGenerator.create(searcher, q, schema, 'body').snippetFromDoc(doc).toHtml();
    }],
  ];
  for (const [name, use] of uses) {
    for (const [lazy, native] of pairs) assert.deepStrictEqual(outcome(() => use(lazy)), outcome(() => use(native)), name);
  }
  // A delete by a lazy query removes what the native one would.
  const writer = index.writer(50_000_000, 1);
  writer.deleteDocumentsByQuery(Query.termQuery(schema, 'body', 'whale'));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  assert.strictEqual(index.searcher().search(Query.allQuery(), 10).count, 2);
});

test('lazy termQuery: one query serves two searchers, before and after its first use', () => {
  const first = bookIndex();
  const second = bookIndex();
  const query = Query.termQuery(first.schema, 'body', 'sea');
  const native = NativeMade.termQuery(first.schema, 'body', 'sea');
  const expected = hitsOf(first.searcher().search(native, 10));
  for (let round = 0; round < 2; round++) {
    assert.strictEqual(hitsOf(second.searcher().search(query, 10)), expected);
    assert.strictEqual(hitsOf(first.searcher().search(query, 10)), expected);
  }
  // Combined first, searched after.
  const fresh = Query.termQuery(first.schema, 'body', 'captain');
  const both = Query.booleanQuery([{ occur: Occur.Should, query: fresh }, { occur: Occur.Should, query: query }]);
  assert.strictEqual(hitsOf(second.searcher().search(both, 10)),
    hitsOf(first.searcher().search(Query.booleanQuery([
      { occur: Occur.Should, query: NativeMade.termQuery(first.schema, 'body', 'captain') },
      { occur: Occur.Should, query: native }]), 10)));
  assert.strictEqual(hitsOf(first.searcher().search(fresh, 10)),
    hitsOf(first.searcher().search(NativeMade.termQuery(first.schema, 'body', 'captain'), 10)));
});

test('lazy termQuery: objects that only look like queries are still refused', () => {
  const { schema, searcher } = fixture();
  const recover = failure('InvalidArg', 'Failed to recover `Query` type from napi value');
  const impostors = [Object.create(Query.prototype), Object.create(Query.termQuery(schema, 'body', 'sea')), {}, schema, null, 3];
  for (const impostor of impostors) {
    assert.throws(() => searcher.search(impostor, 10), recover);
    assert.throws(() => Query.boostQuery(impostor, 2), recover);
    assert.throws(() => Query.booleanQuery([{ occur: Occur.Must, query: impostor }]), recover);
    assert.throws(() => Query.disjunctionMaxQuery([impostor]), recover);
    assert.throws(() => searcher.aggregate(impostor, '{}'), recover);
  }
  assert.throws(() => Query.prototype.toString.call(Object.create(Query.prototype)),
    failure('InvalidArg', 'Failed to unwrap exclusive reference of `Query` type from napi value'));
});

test('search: searchers and queries are told apart whatever was passed to it before', () => {
  const { index, schema, searcher } = fixture();
  const query = Query.termQuery(schema, 'body', 'sea');
  const parsed = index.parseQuery('sea', ['body']);
  const expected = hitsOf(searcher.search(NativeMade.termQuery(schema, 'body', 'sea'), 10));
  const notSearcher = failure('InvalidArg', 'Failed to unwrap exclusive reference of `Searcher` type from napi value');
  const notQuery = failure('InvalidArg', 'Failed to recover `Query` type from napi value');
  const search = korvane.Searcher.prototype.search;
  for (let round = 0; round < 2; round++) {
    assert.strictEqual(hitsOf(searcher.search(query, 10)), expected);
    assert.strictEqual(hitsOf(searcher.search(parsed, 10)), expected);
    // A query or a searcher already used stays what it is.
    assert.throws(() => search.call(parsed, parsed, 10), notSearcher);
    assert.throws(() => search.call(query, query, 10), notSearcher);
    assert.throws(() => search.call(Object.create(searcher), query, 10), notSearcher);
    assert.throws(() => search.call(undefined, query, 10), notSearcher);
    assert.throws(() => searcher.search(searcher, 10), notQuery);
    assert.throws(() => searcher.search(Object.create(parsed), 10), notQuery);
  }
  const frozen = Object.freeze(index.searcher());
  assert.strictEqual(hitsOf(frozen.search(Object.freeze(NativeMade.termQuery(schema, 'body', 'sea')), 10)), expected);
});

test('search: options left out, undefined or null read alike, and are checked in order', () => {
  const { schema, searcher } = fixture();
  const query = Query.termQuery(schema, 'body', 'captain');
  const plain = hitsOf(searcher.search(query));
  assert.strictEqual(hitsOf(searcher.search(query, undefined)), plain);
  assert.strictEqual(hitsOf(searcher.search(query, 10, undefined, undefined, undefined, undefined)), plain);
  assert.strictEqual(hitsOf(searcher.search(query, null, null, null, null, null)), plain);
  assert.strictEqual(hitsOf(searcher.search(query, 1, false, undefined, 1)),
    hitsOf(searcher.search(NativeMade.termQuery(schema, 'body', 'captain'), 1, false, null, 1)));
  const rows = [
    [[query, 'ten', 'yes'], 'NumberExpected'],
    [[query, 1, 'yes', 7], 'BooleanExpected'],
    [[query, 1, true, 7, 'x'], 'StringExpected'],
    [[query, 1, true, undefined, 'x'], 'NumberExpected'],
    [[query, 1, true, undefined, 0, 'Asc'], 'NumberExpected'],
    [[{}, 'ten'], 'InvalidArg'],
  ];
  for (const [args, code] of rows) assert.throws(() => searcher.search(...args), failure(code), util.inspect(args));
  assert.throws(() => searcher.search(query, 1, true, null, 0, 2),
    failure('InvalidArg', 'value `2` does not match any variant of enum `Order`'));
});
