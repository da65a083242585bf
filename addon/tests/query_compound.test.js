'use strict';

// booleanQuery, disjunctionMaxQuery, phraseQuery and the Occur enum, over
// the book index:
//   0 'an old fisherman and a great fish at sea'
//   1 'a whale, a captain and the sea'
//   2 'a desert planet and its spice'
//   3 'a brutal captain of a sealing ship at sea'
//   4 'a living ocean on a distant planet'

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query, Occur } = korvane;

const f32 = Math.fround;

function docs(searcher, query) {
  return searcher.search(query, 10).hits.map((hit) => hit.docAddress.doc).sort((a, b) => a - b);
}

// Score of each matching document, by document id.
function scoreByDoc(searcher, query) {
  const result = {};
  for (const hit of searcher.search(query, 10).hits) result[hit.docAddress.doc] = hit.score;
  return result;
}

function fixture() {
  const index = bookIndex();
  const schema = index.schema;
  return {
    index,
    schema,
    searcher: index.searcher(),
    body: (word) => Query.termQuery(schema, 'body', word),
  };
}

test('Occur numbers the roles Must 0, Should 1, MustNot 2', () => {
  assert.deepStrictEqual(Object.entries(Occur), [['Must', 0], ['Should', 1], ['MustNot', 2]]);
  assert.strictEqual(Occur['0'], undefined);
});

test('booleanQuery combines its clauses by occur', () => {
  const { searcher, body } = fixture();
  const clause = (occur, word) => ({ occur, query: body(word) });
  const rows = [
    [[clause(Occur.Must, 'sea')], [0, 1, 3]],
    [[clause(Occur.Must, 'sea'), clause(Occur.MustNot, 'captain')], [0]],
    [[clause(Occur.Should, 'sea'), clause(Occur.MustNot, 'captain')], [0]],
    [[clause(Occur.Should, 'sea'), clause(Occur.Should, 'planet')], [0, 1, 2, 3, 4]],
    [[clause(Occur.Should, 'sea'), clause(Occur.Should, 'planet'), clause(Occur.MustNot, 'captain')], [0, 2, 4]],
    [[clause(Occur.Must, 'sea'), clause(Occur.Must, 'captain')], [1, 3]],
    [[clause(Occur.Must, 'sea'), clause(Occur.Should, 'captain')], [0, 1, 3]],
    [[clause(Occur.Must, 'planet'), clause(Occur.Should, 'desert'), clause(Occur.MustNot, 'spice')], [4]],
    [[clause(Occur.MustNot, 'sea')], []],
    [[], []],
    // The string "0" and null act as Must; 1.7 reads as Should.
    [[clause('0', 'sea'), clause(null, 'captain')], [1, 3]],
    [[clause(1.7, 'sea'), clause('2', 'whale')], [0, 3]],
  ];
  for (const [clauses, expected] of rows) {
    const query = Query.booleanQuery(clauses);
    assert.deepStrictEqual(docs(searcher, query), expected, query.toString());
    assert.strictEqual(searcher.search(query).count, expected.length, query.toString());
  }
});

test('booleanQuery sums the scores of the matching clauses', () => {
  const { searcher, body } = fixture();
  const sea = scoreByDoc(searcher, body('sea'));
  const captain = scoreByDoc(searcher, body('captain'));
  const combined = scoreByDoc(searcher, Query.booleanQuery([
    { occur: Occur.Must, query: body('sea') },
    { occur: Occur.Should, query: body('captain') },
  ]));
  assert.deepStrictEqual(combined, { 0: sea[0], 1: f32(sea[1] + captain[1]), 3: f32(sea[3] + captain[3]) });
  // One clause scores exactly like its query.
  assert.deepStrictEqual(scoreByDoc(searcher, Query.booleanQuery([{ occur: Occur.Should, query: body('sea') }])), sea);
});

test('combinators copy their queries, which stay usable alone', () => {
  const { searcher, body } = fixture();
  const sea = body('sea');
  const alone = scoreByDoc(searcher, sea);
  const first = Query.booleanQuery([{ occur: Occur.Must, query: sea }, { occur: Occur.MustNot, query: body('whale') }]);
  const second = Query.booleanQuery([{ occur: Occur.Should, query: sea }, { occur: Occur.Should, query: sea }]);
  const third = Query.disjunctionMaxQuery([sea, first]);
  assert.deepStrictEqual(docs(searcher, first), [0, 3]);
  assert.deepStrictEqual(docs(searcher, second), [0, 1, 3]);
  assert.deepStrictEqual(docs(searcher, third), [0, 1, 3]);
  assert.deepStrictEqual(docs(searcher, Query.booleanQuery([{ occur: Occur.Must, query: first }])), [0, 3]);
  assert.deepStrictEqual(scoreByDoc(searcher, sea), alone);
});

test('disjunctionMaxQuery scores the best disjunct plus the tie breaker times the others', () => {
  const { searcher, body } = fixture();
  const sea = scoreByDoc(searcher, body('sea'));
  const captain = scoreByDoc(searcher, body('captain'));
  const disMax = (tie) => ({ sea: a, captain: b }) => {
    const max = Math.max(a, b);
    return f32(f32(f32(f32(a + b) - max) * f32(tie)) + max);
  };
  for (const tie of [0.5, 0.3, 1]) {
    const scores = scoreByDoc(searcher, Query.disjunctionMaxQuery([body('sea'), body('captain')], tie));
    const expected = {
      0: sea[0],
      1: disMax(tie)({ sea: sea[1], captain: captain[1] }),
      3: disMax(tie)({ sea: sea[3], captain: captain[3] }),
    };
    assert.deepStrictEqual(scores, expected, `tie breaker ${tie}`);
  }
  // Without a tie breaker (absent, undefined or null) only the best counts.
  for (const tie of [[], [undefined], [null], [0]]) {
    const scores = scoreByDoc(searcher, Query.disjunctionMaxQuery([body('sea'), body('captain')], ...tie));
    assert.deepStrictEqual(scores, { 0: sea[0], 1: Math.max(sea[1], captain[1]), 3: Math.max(sea[3], captain[3]) });
  }
  assert.deepStrictEqual(scoreByDoc(searcher, Query.disjunctionMaxQuery([body('sea')], 0.7)), sea);
  assert.strictEqual(searcher.search(Query.disjunctionMaxQuery([])).count, 0);
});

test('phraseQuery matches words at successive positions, within the slop', () => {
  const { schema, searcher } = fixture();
  const rows = [
    [['at', 'sea'], undefined, [0, 3]],
    [['at', 'sea'], null, [0, 3]],
    [['sea', 'at'], 0, []],
    [['sea', 'at'], 1, []],
    [['sea', 'at'], 2, [0, 3]],
    [['great', 'fish', 'sea'], 0, []],
    [['great', 'fish', 'sea'], 1, [0]],
    [['captain', 'sea'], 1, []],
    [['captain', 'sea'], 2, [1]],
    [['captain', 'sea'], 5, [1, 3]],
    // A slop past a byte's range: as a byte 256 would read 0.
    [['captain', 'sea'], 256, [1, 3]],
    [['captain', 'sea'], 4294967295, [1, 3]],
    [['at', 'whale'], 10, []],
    [['Captain', 'sea'], 5, []],
  ];
  for (const [words, slop, expected] of rows) {
    const query = Query.phraseQuery(schema, 'body', words, slop);
    assert.deepStrictEqual(docs(searcher, query), expected, `${words} slop ${slop}`);
    // Unscored: ordered by a fast field.
    const ordered = searcher.search(query, 10, true, 'year');
    assert.strictEqual(ordered.count, expected.length, `${words} slop ${slop} by year`);
  }
  const titles = (words) => searcher.search(Query.phraseQuery(schema, 'title', words)).hits
    .map((hit) => searcher.doc(hit.docAddress).getFirst('title')).sort();
  assert.deepStrictEqual(titles(['the', 'sea']), ['The Old Man and the Sea', 'The Sea Wolf']);
  assert.deepStrictEqual(titles(['sea', 'wolf']), ['The Sea Wolf']);
});

test('phraseQuery scores by the number of occurrences', () => {
  const index = new korvane.Index(new korvane.SchemaBuilder().addTextField('body').build());
  index.configReader('manual');
  const writer = index.writer(20_000_000, 1);
  for (const text of ['a b a b', 'a b c d', 'b a']) {
    const doc = new korvane.Document();
    doc.addText('body', text);
    writer.addDocument(doc);
  }
  writer.commit();
  index.reload();
  const scores = scoreByDoc(index.searcher(), Query.phraseQuery(index.schema, 'body', ['a', 'b']));
  assert.deepStrictEqual(Object.keys(scores), ['0', '1']);
  assert.ok(scores[0] > scores[1]);
});

test('phraseQuery on a field without positions fails when searched', () => {
  const schema = new korvane.SchemaBuilder()
    .addTextField('notes', { indexOption: 'freq' })
    .addTextField('tags', { indexOption: 'basic' })
    .build();
  const index = new korvane.Index(schema);
  const writer = index.writer(20_000_000, 1);
  const doc = new korvane.Document();
  doc.addText('notes', 'at sea');
  doc.addText('tags', 'at sea');
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  const searcher = index.searcher();
  for (const field of ['notes', 'tags']) {
    const query = Query.phraseQuery(schema, field, ['at', 'sea']);
    const noPositions = failure('GenericFailure',
      `Schema error: 'Applied phrase query on field "${field}", which does not have positions indexed'`);
    assert.throws(() => searcher.search(query), noPositions);
    assert.throws(() => searcher.search(query, 10, true, 'year'), noPositions);
    assert.throws(() => searcher.search(Query.booleanQuery([{ occur: Occur.Should, query }])), noPositions);
  }
  assert.strictEqual(searcher.search(Query.termQuery(schema, 'notes', 'sea')).count, 1);
});

test('argument failures', () => {
  const { schema, body } = fixture();
  const sea = body('sea');
  const notArray = failure('InvalidArg', 'Given napi value is not an array');
  const notQuery = failure('InvalidArg', 'Failed to recover `Query` type from napi value');
  const notSchema = failure('InvalidArg', 'Failed to recover `Schema` type from napi value');
  const badOccur = failure('InvalidArg', 'Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)');
  const missingOccur = failure('InvalidArg', "Missing 'occur' field in subquery");
  const missingQuery = failure('InvalidArg', "Missing 'query' field in subquery");
  const noField = failure('InvalidArg', "Field 'nope' is not defined in the schema.");
  const noWords = failure('InvalidArg', 'words must not be empty.');
  const unreadable = [1];
  Object.defineProperty(unreadable, 0, { get() { throw new RangeError('unreadable element'); } });
  const rows = [
    // booleanQuery
    [() => Query.booleanQuery(), notArray],
    [() => Query.booleanQuery({ occur: 0, query: sea }), notArray],
    [() => Query.booleanQuery([{ query: sea }]), missingOccur],
    [() => Query.booleanQuery([{ occur: undefined, query: sea }]), missingOccur],
    [() => Query.booleanQuery([{ occur: 0 }]), missingQuery],
    [() => Query.booleanQuery([{ occur: 0, query: null }]), notQuery],
    [() => Query.booleanQuery([{ occur: 0, query: {} }]), notQuery],
    [() => Query.booleanQuery([{ occur: 0, query: schema }]), notQuery],
    [() => Query.booleanQuery([{ occur: 7, query: {} }]), notQuery],
    [() => Query.booleanQuery([{ occur: 3, query: sea }]), badOccur],
    [() => Query.booleanQuery([{ occur: -1, query: sea }]), badOccur],
    [() => Query.booleanQuery([{ occur: 'x', query: sea }, { occur: '3', query: sea }]), badOccur],
    [() => Query.booleanQuery([7]), missingOccur],
    [() => Query.booleanQuery([null]), TypeError],
    [() => Query.booleanQuery([{ occur: Symbol('o'), query: sea }]), TypeError],
    [() => Query.booleanQuery([{ get occur() { throw new RangeError('occur getter'); }, query: sea }]), /occur getter/],
    [() => Query.booleanQuery(unreadable), /unreadable element/],
    // disjunctionMaxQuery
    [() => Query.disjunctionMaxQuery(sea), notArray],
    [() => Query.disjunctionMaxQuery([sea, {}]), notQuery],
    [() => Query.disjunctionMaxQuery([sea], '0.5'), failure('NumberExpected')],
    [() => Query.disjunctionMaxQuery({}, 'x'), notArray],
    [() => Query.disjunctionMaxQuery(unreadable), /unreadable element/],
    // phraseQuery
    [() => Query.phraseQuery({}, 'body', ['at', 'sea']), notSchema],
    [() => Query.phraseQuery(schema, 7, ['at', 'sea']), failure('StringExpected')],
    [() => Query.phraseQuery(schema, 'body', 'at sea'), notArray],
    [() => Query.phraseQuery(schema, 'nope', 'at sea'), notArray],
    [() => Query.phraseQuery(schema, 'body', ['at', 'sea'], '1'), failure('NumberExpected')],
    [() => Query.phraseQuery(schema, 'nope', ['at', 'sea'], '1'), failure('NumberExpected')],
    [() => Query.phraseQuery(schema, 'nope', ['at', 'sea']), noField],
    [() => Query.phraseQuery(schema, 'body', []), noWords],
    [() => Query.phraseQuery(schema, 'nope', []), noWords],
    [() => Query.phraseQuery(schema, 'body', ['at', Symbol('w')]), TypeError],
    [() => Query.phraseQuery(schema, 'body', unreadable), /unreadable element/],
    [() => Query.phraseQuery(schema, 'body', ['sea']),
      failure('GenericFailure', "An invalid argument was passed: 'A phrase query is required to have strictly more than one term.'")],
    // Detached from the class
    [() => Query.booleanQuery.call(undefined, []), failure(undefined, 'Failed to create instance of class `booleanQuery`')],
    [() => Query.disjunctionMaxQuery.call(undefined, []),
      failure(undefined, 'Failed to create instance of class `disjunctionMaxQuery`')],
    [() => Query.phraseQuery.call(undefined, schema, 'body', ['at', 'sea']),
      failure(undefined, 'Failed to create instance of class `phraseQuery`')],
  ];
  for (const [call, expected] of rows) assert.throws(call, expected, call.toString());
});

test('toString prints the engine query', () => {
  const { schema, body } = fixture();
  const sea = 'TermQuery(Term(field=1, type=Str, "sea"))';
  const captain = 'TermQuery(Term(field=1, type=Str, "captain"))';
  const rows = [
    [Query.booleanQuery([
      { occur: Occur.Must, query: body('sea') },
      { occur: Occur.Should, query: body('captain') },
      { occur: Occur.MustNot, query: Query.allQuery() },
    ]), `Query(BooleanQuery { subqueries: [(Must, ${sea}), (Should, ${captain}), (MustNot, AllQuery)], minimum_number_should_match: 0 })`],
    [Query.booleanQuery([{ occur: Occur.Should, query: body('sea') }]),
      `Query(BooleanQuery { subqueries: [(Should, ${sea})], minimum_number_should_match: 1 })`],
    [Query.booleanQuery([]), 'Query(BooleanQuery { subqueries: [], minimum_number_should_match: 0 })'],
    [Query.disjunctionMaxQuery([body('sea'), body('captain')], 0.5),
      `Query(DisjunctionMaxQuery { disjuncts: [${sea}, ${captain}], tie_breaker: 0.5 })`],
    [Query.disjunctionMaxQuery([]), 'Query(DisjunctionMaxQuery { disjuncts: [], tie_breaker: 0.0 })'],
    [Query.phraseQuery(schema, 'body', ['at', 'sea']),
      'Query(PhraseQuery { field: Field(1), phrase_terms: [(0, Term(field=1, type=Str, "at")), (1, Term(field=1, type=Str, "sea"))], slop: 0 })'],
    [Query.phraseQuery(schema, 'title', ['old', 'man', 'sea'], 300),
      'Query(PhraseQuery { field: Field(0), phrase_terms: [(0, Term(field=0, type=Str, "old")), (1, Term(field=0, type=Str, "man")), (2, Term(field=0, type=Str, "sea"))], slop: 300 })'],
  ];
  for (const [query, text] of rows) assert.strictEqual(query.toString(), text);
});
