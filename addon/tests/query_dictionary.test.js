'use strict';

// termSetQuery, fuzzyTermQuery, regexQuery, rangeQuery and moreLikeThisQuery.

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query, FieldType } = korvane;

function titles(index, query) {
  const searcher = index.searcher();
  return searcher.search(query, 10).hits.map((hit) => searcher.doc(hit.docAddress).getFirst('title')).sort();
}

// Every kind of range field, one document per day of January 1970.
function rangeIndex() {
  const schema = new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addUnsignedField('u', { fast: true })
    .addIntegerField('i', { indexed: true })
    .addFloatField('f', { fast: true })
    .addDateField('d', { fast: true })
    .addIpAddrField('ip', { fast: true })
    .addBooleanField('o', { fast: true })
    .build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  for (let k = 0; k < 5; ++k) {
    const doc = new korvane.Document();
    doc.addText('title', `t${k}`);
    doc.addUnsigned('u', k);
    doc.addInteger('i', k - 2);
    doc.addFloat('f', k / 2);
    doc.addDate('d', (k * 86400 + 3600) * 1000);
    doc.addIpAddr('ip', `::${k}`);
    doc.addBoolean('o', k % 2 === 1);
    writer.addDocument(doc);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

test('termSetQuery matches any of its values, duplicates and no values allowed', () => {
  const index = bookIndex();
  const schema = index.schema;
  assert.deepStrictEqual(titles(index, Query.termSetQuery(schema, 'body', ['planet', 'whale', 'planet'])),
    ['Dune', 'Moby Dick', 'Solaris']);
  assert.deepStrictEqual(titles(index, Query.termSetQuery(schema, 'year', [1851, '1904'])), ['Moby Dick', 'The Sea Wolf']);
  assert.deepStrictEqual(titles(index, Query.termSetQuery(schema, 'body', [])), []);
  const hits = index.searcher().search(Query.termSetQuery(schema, 'body', ['planet'])).hits;
  assert.deepStrictEqual(hits.map((hit) => hit.score), [1, 1]);
  assert.strictEqual(Query.termSetQuery(schema, 'year', [1851]).toString(),
    'Query(TermSetQuery { terms_map: {Field(2): [Term(field=2, type=U64, 1851)]} })');
  assert.throws(() => Query.termSetQuery(schema, 'body', 'planet'), failure('InvalidArg', 'Given napi value is not an array'));
  assert.throws(() => Query.termSetQuery(schema, 'nope', ['x']),
    failure('InvalidArg', "Field 'nope' is not defined in the schema."));
});

test('fuzzyTermQuery: distances, transpositions, prefixes and its failures', () => {
  const index = bookIndex();
  const schema = index.schema;
  assert.deepStrictEqual(titles(index, Query.fuzzyTermQuery(schema, 'body', 'whalw')), ['Moby Dick']);
  assert.deepStrictEqual(titles(index, Query.fuzzyTermQuery(schema, 'body', 'palnet', 1, true)), ['Dune', 'Solaris']);
  assert.deepStrictEqual(titles(index, Query.fuzzyTermQuery(schema, 'body', 'palnet', 1, false)), []);
  assert.deepStrictEqual(titles(index, Query.fuzzyTermQuery(schema, 'body', 'pla', 0, true, true)), ['Dune', 'Solaris']);
  assert.strictEqual(Query.fuzzyTermQuery(schema, 'body', 'whale').toString(),
    'Query(FuzzyTermQuery { term: Term(field=1, type=Str, "whale"), distance: 1, transposition_cost_one: true, prefix: false })');
  const three = Query.fuzzyTermQuery(schema, 'body', 'whale', 3);
  assert.throws(() => index.searcher().search(three),
    failure('GenericFailure', "An invalid argument was passed: 'Levenshtein distance of 3 is not allowed. Choose a value less than 3'"));
  assert.throws(() => Query.fuzzyTermQuery(schema, 'body', 'whale', 256), failure('GenericFailure', 'Failed to convert u32 to u8'));
  assert.throws(() => Query.fuzzyTermQuery(schema, 'nope', 'x'), failure('InvalidArg', "Field 'nope' is not defined in the schema."));
  // The term is text whatever the field's type: nothing matches a number field.
  assert.deepStrictEqual(titles(index, Query.fuzzyTermQuery(schema, 'year', '1851')), []);
});

test('regexQuery compiles at construction', () => {
  const index = bookIndex();
  const schema = index.schema;
  assert.deepStrictEqual(titles(index, Query.regexQuery(schema, 'body', 'pla.*')), ['Dune', 'Solaris']);
  assert.deepStrictEqual(titles(index, Query.regexQuery(schema, 'body', 'sea|whale')),
    ['Moby Dick', 'The Old Man and the Sea', 'The Sea Wolf']);
  assert.match(Query.regexQuery(schema, 'body', 'pla.*').toString(), /^Query\(RegexQuery \{ regex: Regex\("pla\.\*"\)\n/);
  assert.throws(() => Query.regexQuery(schema, 'body', 'a+?'),
    failure('GenericFailure', "An invalid argument was passed: 'RegexQueryError: Lazy reptition operators such as '+?' are not allowed.'"));
  assert.throws(() => Query.regexQuery(schema, 'body', '('), failure('GenericFailure', /^An invalid argument was passed: 'RegexQueryError: /));
  assert.throws(() => Query.regexQuery(schema, 'nope', 'a'), failure('InvalidArg', "Field 'nope' is not defined in the schema."));
});

test('rangeQuery over every supported type, inclusive by default', () => {
  const index = rangeIndex();
  const schema = index.schema;
  const cases = [
    ['u', FieldType.U64, 1, 3, undefined, undefined, ['t1', 't2', 't3']],
    ['u', FieldType.U64, 1, 3, false, false, ['t2']],
    ['i', FieldType.I64, -2, 0, true, false, ['t0', 't1']],
    ['f', FieldType.F64, 0.5, 1.5, null, null, ['t1', 't2', 't3']],
    ['d', FieldType.Date, 0, 86400, true, false, ['t0']],
    ['ip', FieldType.IpAddr, '::1', '::3', false, true, ['t2', 't3']],
  ];
  for (const [field, type, lower, upper, incLower, incUpper, want] of cases) {
    assert.deepStrictEqual(titles(index, Query.rangeQuery(schema, field, type, lower, upper, incLower, incUpper)), want,
      `${field} ${lower}..${upper}`);
  }
  assert.strictEqual(Query.rangeQuery(schema, 'u', FieldType.U64, 1, 3, true, false).toString(),
    'Query(RangeQuery { bounds: BoundsRange { lower_bound: Included(Term(field=1, type=U64, 1)), ' +
    'upper_bound: Excluded(Term(field=1, type=U64, 3)) } })');
});

test('rangeQuery failures in the order of its checks', () => {
  const schema = rangeIndex().schema;
  const unsupported = [
    [FieldType.Str, 'Text fields are not supported for range queries.'],
    [FieldType.Bool, 'Boolean fields are not supported for range queries.'],
    [FieldType.Facet, 'Facet fields are not supported for range queries.'],
    [FieldType.Bytes, 'Bytes fields are not supported for range queries.'],
    [FieldType.JsonObject, 'Json fields are not supported for range queries.'],
  ];
  for (const [type, message] of unsupported) {
    // Refused before the field is looked up.
    assert.throws(() => Query.rangeQuery(schema, 'nope', type, 1, 2), failure('InvalidArg', message));
  }
  assert.throws(() => Query.rangeQuery(schema, 'nope', FieldType.U64, 1, 2),
    failure('InvalidArg', "Field 'nope' is not defined in the schema."));
  assert.throws(() => Query.rangeQuery(schema, 'u', FieldType.I64, 1, 2),
    failure('InvalidArg', "Field type mismatch: field 'u' is type U64, but got I64"));
  assert.throws(() => Query.rangeQuery(schema, 'u', 10, 1, 2),
    failure('InvalidArg', 'value `10` does not match any variant of enum `FieldType`'));
  assert.throws(() => Query.rangeQuery(schema, 'u', 'x', 1, 2),
    failure(undefined, /^Failed to convert napi value into enum `FieldType`\. /));
  assert.throws(() => Query.rangeQuery(schema, 'ip', FieldType.IpAddr, 'nope', '::1'),
    failure('InvalidArg', 'Invalid IP address: invalid IP address syntax'));
});

test('moreLikeThisQuery finds similar documents and needs scoring', () => {
  const index = bookIndex();
  const searcher = index.searcher();
  const address = searcher.search(Query.termQuery(index.schema, 'title', 'dune')).hits[0].docAddress;
  const query = Query.moreLikeThisQuery(address, 1, undefined, 1);
  const hits = searcher.search(query, 10).hits;
  assert.ok(hits.length >= 1);
  assert.strictEqual(searcher.doc(hits[0].docAddress).getFirst('title'), 'Dune');
  assert.throws(() => searcher.search(query, 10, true, 'year'),
    failure('GenericFailure', "An invalid argument was passed: 'MoreLikeThisQuery requires to enable scoring.'"));
  assert.strictEqual(Query.moreLikeThisQuery(address).toString(),
    'Query(MoreLikeThisQuery { mlt: MoreLikeThis { min_doc_frequency: Some(5), max_doc_frequency: None, ' +
    'min_term_frequency: Some(2), max_query_terms: Some(25), min_word_length: None, max_word_length: None, ' +
    'boost_factor: Some(1.0), stop_words: [] }, target: DocumentAddress(DocAddress { segment_ord: ' +
    `${address.segmentOrd}, doc_id: ${address.doc} }) })`);
  assert.match(Query.moreLikeThisQuery(address, -3, 1e30, 1, 2, 3, 4, 0.5, ['the']).toString(),
    /min_doc_frequency: Some\(0\), max_doc_frequency: Some\(18446744073709551615\), .* min_word_length: Some\(3\), max_word_length: Some\(4\), boost_factor: Some\(0\.5\), stop_words: \["the"\]/);
  assert.throws(() => searcher.search(Query.moreLikeThisQuery({ segmentOrd: 9, doc: 0 }), 10), failure('GenericFailure'));
  assert.throws(() => Query.moreLikeThisQuery(address, 'x'), failure('NumberExpected'));
});
