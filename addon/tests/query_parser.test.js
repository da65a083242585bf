'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

function titles(index, query) {
  const searcher = index.searcher();
  return searcher.search(query, 10).hits.map((hit) => searcher.doc(hit.docAddress).getFirst('title')).sort();
}

const cases = [
  ['parseQuery searches the indexed fields by default', () => {
    const index = bookIndex();
    assert.deepStrictEqual(titles(index, index.parseQuery('sea')), ['Moby Dick', 'The Old Man and the Sea', 'The Sea Wolf']);
    assert.deepStrictEqual(titles(index, index.parseQuery('title:sea')), ['The Old Man and the Sea', 'The Sea Wolf']);
    assert.deepStrictEqual(titles(index, index.parseQuery('planet AND -desert')), ['Solaris']);
    assert.deepStrictEqual(titles(index, index.parseQuery('"brutal captain"')), ['The Sea Wolf']);
    assert.deepStrictEqual(titles(index, index.parseQuery('year:[1900 TO 1961}')), ['The Old Man and the Sea', 'The Sea Wolf']);
    assert.deepStrictEqual(titles(index, index.parseQuery('year: IN [1851 1965]')), ['Dune', 'Moby Dick']);
    assert.deepStrictEqual(titles(index, index.parseQuery('"old fish"*')), ['The Old Man and the Sea']);
    assert.deepStrictEqual(titles(index, index.parseQuery('*')).length, 5);
    assert.ok(index.parseQuery('sea') instanceof korvane.Query);
  }],
  ['parseQuery takes default fields, boosts and fuzzy fields', () => {
    const index = bookIndex();
    assert.deepStrictEqual(titles(index, index.parseQuery('sea', ['title'])), ['The Old Man and the Sea', 'The Sea Wolf']);
    assert.strictEqual(index.parseQuery('dune', ['title'], { title: 2.5, body: undefined }).toString(),
      'Query(Boost(query=TermQuery(Term(field=0, type=Str, "dune")), boost=2.5))');
    assert.deepStrictEqual(titles(index, index.parseQuery('title:sollaris', undefined, undefined, { title: [false, 1, true] })),
      ['Solaris']);
    assert.deepStrictEqual(titles(index, index.parseQuery('title:sol', null, null, { title: [true, 0, true, 'ignored'] })),
      ['Solaris']);
    // A later entry for the same field replaces an earlier one.
    const proto = { title: 3 };
    const boosts = Object.create(proto);
    boosts.body = 2;
    assert.match(index.parseQuery('sea', ['body'], boosts).toString(), /boost=2\)/);
  }],
  ['parseQuery throws the first error as GenericFailure with its display text', () => {
    const index = bookIndex();
    const generic = (message) => failure('GenericFailure', message);
    assert.throws(() => index.parseQuery('title:(sea'), generic('Syntax Error: title:(sea'));
    assert.throws(() => index.parseQuery('a)'), generic('Syntax Error: a)'));
    assert.throws(() => index.parseQuery('titel:sea'), generic("Field does not exist: 'titel'"));
    assert.throws(() => index.parseQuery('year:soon'),
      generic("Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"));
    assert.throws(() => index.parseQuery('-sea'), generic('Invalid query: Only excluding terms given'));
    assert.throws(() => index.parseQuery('sea', []), generic('No default field declared and no field specified in query'));
    assert.throws(() => index.parseQuery('title:*'), generic('Unsupported query: Exists query is not supported.'));
    const err = (() => { try { index.parseQuery('title:('); } catch (e) { return e; } })();
    assert.ok(err instanceof Error);
    assert.ok(!(err instanceof korvane.SyntaxError));
  }],
  ['parseQueryLenient returns a query and the errors as debug texts', () => {
    const index = bookIndex();
    const [query, errors] = index.parseQueryLenient('(planet "brutal');
    assert.ok(query instanceof korvane.Query);
    assert.deepStrictEqual(errors, ['SyntaxError("missing delimiter \\\\\\" at position 15")', 'SyntaxError("expected \')\' at position 15")']);
    assert.deepStrictEqual(titles(index, query), ['Dune', 'Solaris', 'The Sea Wolf']);

    const [empty, none] = index.parseQueryLenient('');
    assert.deepStrictEqual(none, []);
    assert.strictEqual(empty.toString(), 'Query(EmptyQuery)');
    assert.deepStrictEqual(index.parseQueryLenient('titel:sea sea')[1], ['FieldDoesNotExist("titel")']);
    assert.deepStrictEqual(index.parseQueryLenient('sea)')[1], ['SyntaxError("unparsed end of query at position 3")']);
    const [negative, negativeErrors] = index.parseQueryLenient('-sea');
    assert.deepStrictEqual(negativeErrors, ['AllButQueryForbidden']);
    assert.deepStrictEqual(titles(index, negative), ['Dune', 'Solaris']);
    // Not simplified: nested conjunctions stay nested.
    assert.match(index.parseQueryLenient('(a AND b) AND c', ['title'])[0].toString(), /BooleanQuery \{ subqueries: \[\(Must, BooleanQuery/);
    assert.doesNotMatch(index.parseQuery('(a AND b) AND c', ['title']).toString(), /\(Must, BooleanQuery/);
  }],
  ['The option objects are checked by name and shape', () => {
    const index = bookIndex();
    for (const parse of [index.parseQuery.bind(index), index.parseQueryLenient.bind(index)]) {
      assert.throws(() => parse('x', ['nope']), failure('InvalidArg', 'Field `nope` is not defined in the schema.'));
      assert.throws(() => parse('x', ['title', 'nope', 'other']), failure('InvalidArg', 'Field `nope` is not defined in the schema.'));
      assert.throws(() => parse('x', undefined, { nope: 2 }), failure('InvalidArg', 'Field `nope` is not defined in the schema.'));
      assert.throws(() => parse('x', undefined, undefined, { nope: [true, 1, true] }),
        failure('InvalidArg', 'Field `nope` is not defined in the schema.'));
      assert.throws(() => parse('x', undefined, undefined, { title: [true, 1] }), failure('InvalidArg', 'Array length < 3'));
      assert.throws(() => parse('x', undefined, undefined, { title: [true, 300, false] }),
        failure('GenericFailure', 'Failed to convert u32 to u8'));
      assert.throws(() => parse('x', undefined, undefined, { title: ['yes', 1, false] }), failure('BooleanExpected'));
      assert.throws(() => parse('x', undefined, undefined, { title: true }), failure('InvalidArg', 'Given napi value is not an array'));
      assert.throws(() => parse('x', undefined, { title: 'high' }), failure('NumberExpected'));
      assert.throws(() => parse('x', 'title'), failure('InvalidArg', 'Given napi value is not an array'));
      assert.throws(() => parse('x', [1]), failure('StringExpected'));
      assert.throws(() => parse(5), failure('StringExpected'));
    }
  }],
  ['The methods unwrap their Index first', () => {
    assert.throws(() => korvane.Index.prototype.parseQuery.call({}, 'x'),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Index` type from napi value'));
    assert.throws(() => korvane.Index.prototype.parseQueryLenient.call({}, 'x'),
      failure('InvalidArg', 'Failed to unwrap exclusive reference of `Index` type from napi value'));
  }],
  ['A default field must be indexed', () => {
    const schema = new korvane.SchemaBuilder().addTextField('title').addUnsignedField('stored', { stored: true }).build();
    const index = new korvane.Index(schema);
    assert.throws(() => index.parseQuery('x', ['stored']),
      failure('InvalidArg', 'Field `stored` is not set as indexed in the schema.'));
    // Without default fields given, only the indexed ones are searched.
    assert.strictEqual(index.parseQuery('x').toString(), 'Query(TermQuery(Term(field=0, type=Str, "x")))');
    // A boost needs no indexed field.
    assert.ok(index.parseQuery('x', undefined, { stored: 2 }));
  }],
  ['A query string of deep nesting or great length is refused or read, never a crash', () => {
    const index = bookIndex();
    assert.throws(() => index.parseQuery('('.repeat(100000)), failure('GenericFailure', /^Syntax Error: \(\(\(/));
    const [query, errors] = index.parseQueryLenient('NOT '.repeat(100000));
    assert.strictEqual(query.toString(), 'Query(EmptyQuery)');
    assert.deepStrictEqual(errors, ['SyntaxError("unparsed end of query at position 1000")']);
    const long = 'sea '.repeat(25000);
    assert.ok(index.parseQuery(long));
  }],
];

for (const [name, body] of cases) test(name, body);
