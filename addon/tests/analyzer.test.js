'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, tempDir, failure } = require('./book_index');

const { TokenizerStatic, FilterStatic, Tokenizer, Filter, TextAnalyzerBuilder, TextAnalyzer } = korvane;
const { SchemaBuilder, Index, Document, Query } = korvane;

function analyzer(tokenizer, ...filters) {
  let builder = new TextAnalyzerBuilder(tokenizer);
  for (const filter of filters) builder = builder.filter(filter);
  return builder.build();
}

const consumed = failure('GenericFailure', 'Builder has already been consumed');

test('Tokenizer factories: each builds its engine tokenizer', () => {
  const rows = [
    [TokenizerStatic.simple(), 'Hello, wörld! 42x', ['Hello', 'wörld', '42x']],
    [TokenizerStatic.simple(), '', []],
    [TokenizerStatic.whitespace(), 'a-b  c\td\u00a0e', ['a-b', 'c', 'd\u00a0e']],
    [TokenizerStatic.whitespace(), '', []],
    [TokenizerStatic.raw(), 'Hello, world', ['Hello, world']],
    [TokenizerStatic.raw(), '', ['']],
    [TokenizerStatic.facet(), '', ['']],
    [TokenizerStatic.regex('[a-z]+'), 'ab1cd', ['ab', 'cd']],
    [TokenizerStatic.regex('[a-z]+'), '', []],
    [TokenizerStatic.regex('a*'), 'baa', []],
    [TokenizerStatic.ngram(), 'abc', ['ab', 'abc', 'bc']],
    [TokenizerStatic.ngram(undefined, undefined, true), 'abc', ['ab', 'abc']],
    [TokenizerStatic.ngram(null, 2), 'abc', ['ab', 'bc']],
    [TokenizerStatic.ngram(1, 1), 'ab', ['a', 'b']],
    [TokenizerStatic.ngram(), '', []],
    // Tokens come back joined by NUL and split, unless one holds a NUL.
    [TokenizerStatic.whitespace(), 'a\u0000b c', ['a\u0000b', 'c']],
    [TokenizerStatic.raw(), '\u0000', ['\u0000']],
    [TokenizerStatic.whitespace(), 'x \ud800 ab\u{1F600}cdefghijklmnop', ['x', '\ufffd', 'ab\u{1F600}cdefghijklmnop']],
  ];
  for (const [tokenizer, text, tokens] of rows) {
    assert.ok(tokenizer instanceof Tokenizer);
    assert.deepStrictEqual(analyzer(tokenizer).analyze(text), tokens, text);
  }
  // A descriptor is only read: one serves any number of builders.
  const simple = TokenizerStatic.simple();
  assert.notStrictEqual(simple, TokenizerStatic.simple());
  assert.deepStrictEqual(analyzer(simple).analyze('a b'), analyzer(simple).analyze('a b'));
});

test('Filter factories: each builds its engine filter, in the order added', () => {
  const simple = TokenizerStatic.simple();
  const whitespace = TokenizerStatic.whitespace();
  const rows = [
    [whitespace, [FilterStatic.alphanumOnly()], 'abc a-b é 12', ['abc', '12']],
    [simple, [FilterStatic.asciiFold()], 'Café Ærø', ['Cafe', 'AEro']],
    [simple, [FilterStatic.lowercase()], 'ÀB Σ', ['àb', 'σ']],
    [simple, [FilterStatic.removeLong(5)], 'four fives sixsix ééé', ['four']],
    [simple, [FilterStatic.removeLong(0)], 'a b', []],
    [simple, [FilterStatic.customStopword(['The', 'x'])], 'The the x X', ['the', 'X']],
    [simple, [FilterStatic.customStopword([])], 'a b', ['a', 'b']],
    [simple, [FilterStatic.splitCompound(['dampf', 'schiff', 'fahrt'])], 'dampfschifffahrt dampfer', ['dampf', 'schiff', 'fahrt', 'dampfer']],
    [simple, [FilterStatic.stemmer('English')], 'running cats', ['run', 'cat']],
    [simple, [FilterStatic.lowercase(), FilterStatic.stopword('english')], 'The Quick fox', ['quick', 'fox']],
    [simple, [FilterStatic.stopword('english'), FilterStatic.lowercase()], 'The Quick fox', ['the', 'quick', 'fox']],
  ];
  for (const [tokenizer, filters, text, tokens] of rows) {
    for (const filter of filters) assert.ok(filter instanceof Filter);
    assert.deepStrictEqual(analyzer(tokenizer, ...filters).analyze(text), tokens, text);
  }
  // One Filter object in two builders gives both the same filter.
  const lowercase = FilterStatic.lowercase();
  assert.deepStrictEqual(analyzer(simple, lowercase).analyze('AB'), analyzer(whitespace, lowercase).analyze('AB'));
});

// The chain every index registers as "<code>_stem", rebuilt from JavaScript:
// a word indexed through the registered one is found by the term that the
// JavaScript chain makes of it.
test('analyze: each language\'s stemmer chain matches the index\'s own', () => {
  const samples = [
    ['arabic', 'ar', 'المكتبات'], ['danish', 'da', 'bøgerne'], ['dutch', 'nl', 'fietsen'],
    ['english', 'en', 'running'], ['finnish', 'fi', 'kirjoissa'], ['french', 'fr', 'continuellement'],
    ['german', 'de', 'Häusern'], ['greek', 'el', 'ανθρώπους'], ['hungarian', 'hu', 'házakban'],
    ['italian', 'it', 'abbandonata'], ['norwegian', 'no', 'bøkene'], ['portuguese', 'pt', 'livros'],
    ['romanian', 'ro', 'cărțile'], ['russian', 'ru', 'книгами'], ['spanish', 'es', 'corriendo'],
    ['swedish', 'sv', 'böckerna'], ['tamil', 'ta', 'புத்தகங்கள்'], ['turkish', 'tr', 'kitaplar'],
  ];
  const builder = new SchemaBuilder();
  for (const [, code] of samples) builder.addTextField(code, { tokenizerName: `${code}_stem` });
  const schema = builder.build();
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  const document = new Document();
  for (const [, code, word] of samples) document.addText(code, word);
  writer.addDocument(document);
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  let stemmed = 0;
  for (const [language, code, word] of samples) {
    const chain = analyzer(TokenizerStatic.simple(), FilterStatic.removeLong(40), FilterStatic.lowercase(),
      FilterStatic.stemmer(language));
    const tokens = chain.analyze(word);
    // Tamil vowel signs are marks, not letters: the simple tokenizer cuts there.
    assert.ok(tokens.length >= 1, language);
    for (const token of tokens) assert.strictEqual(searcher.search(Query.termQuery(schema, code, token)).count, 1, language);
    if (tokens.join('') !== word.toLowerCase()) stemmed += 1;
  }
  assert.ok(stemmed >= 15, `${stemmed} of 18 samples stemmed`);
  assert.deepStrictEqual(analyzer(TokenizerStatic.simple(), FilterStatic.lowercase(), FilterStatic.stemmer('english'))
    .analyze('The runners were running quickly'), ['the', 'runner', 'were', 'run', 'quick']);
});

test('TextAnalyzerBuilder: a builder is consumed by filter and build, even when they fail', () => {
  const start = new TextAnalyzerBuilder(TokenizerStatic.simple());
  const next = start.filter(FilterStatic.lowercase());
  assert.ok(next instanceof TextAnalyzerBuilder);
  assert.throws(() => start.filter(FilterStatic.lowercase()), consumed);
  assert.throws(() => start.build(), consumed);
  const built = next.build();
  assert.ok(built instanceof TextAnalyzer);
  assert.throws(() => next.build(), consumed);

  const rows = [FilterStatic.stemmer('en'), FilterStatic.stopword('KLINGON'), FilterStatic.stopword('turkish')];
  for (const filter of rows) {
    const builder = new TextAnalyzerBuilder(TokenizerStatic.simple());
    assert.throws(() => builder.filter(filter), failure('GenericFailure', /^Unsupported language: /));
    assert.throws(() => builder.build(), consumed);
  }
  // A failed argument conversion leaves the builder as it was.
  const kept = new TextAnalyzerBuilder(TokenizerStatic.simple());
  assert.throws(() => kept.filter(TokenizerStatic.simple()), failure('InvalidArg', 'Failed to recover `Filter` type from napi value'));
  assert.deepStrictEqual(kept.build().analyze('still here'), ['still', 'here']);
});

test('Tokenizer, Filter and builder: the failure rows', () => {
  const simple = TokenizerStatic.simple();
  const rows = [
    [() => new TextAnalyzerBuilder(FilterStatic.lowercase()), failure('InvalidArg', 'Failed to recover `Tokenizer` type from napi value')],
    [() => new TextAnalyzerBuilder(), failure('InvalidArg', 'Failed to recover `Tokenizer` type from napi value')],
    [() => new TextAnalyzerBuilder(TokenizerStatic.regex('(')),
      failure('GenericFailure', "Invalid regex pattern: An invalid argument was passed: '('")],
    [() => new TextAnalyzerBuilder(TokenizerStatic.ngram(0)),
      failure('GenericFailure', "An invalid argument was passed: 'min_gram must be greater than 0'")],
    [() => new TextAnalyzerBuilder(TokenizerStatic.ngram(5, 2)),
      failure('GenericFailure', "An invalid argument was passed: 'min_gram must not be greater than max_gram'")],
    [() => new TextAnalyzerBuilder(simple).filter(FilterStatic.stemmer('en')), failure('GenericFailure', 'Unsupported language: en')],
    [() => new TextAnalyzerBuilder(simple).filter(FilterStatic.stemmer('KLINGON')), failure('GenericFailure', 'Unsupported language: KLINGON')],
    [() => new TextAnalyzerBuilder(simple).filter(FilterStatic.stopword('Greek')), failure('GenericFailure', 'Unsupported language: Greek')],
    [() => new TextAnalyzerBuilder(simple).build().analyze(3), failure('StringExpected')],
    [() => FilterStatic.removeLong(), failure('NumberExpected')],
    [() => FilterStatic.removeLong(256), undefined],
    [() => TokenizerStatic.regex(3), failure('StringExpected')],
    [() => TokenizerStatic.ngram('2'), failure('NumberExpected')],
    [() => TokenizerStatic.ngram(2, 3, 'yes'), failure('BooleanExpected')],
    [() => FilterStatic.customStopword('the'), failure('InvalidArg', 'Given napi value is not an array')],
    [() => FilterStatic.splitCompound(['a', 3]), failure('StringExpected')],
    [() => FilterStatic.stemmer(), failure('StringExpected')],
    [() => TextAnalyzer.prototype.analyze.call({}, 'x'), failure(undefined, 'Failed to unwrap exclusive reference of `TextAnalyzer` type from napi value')],
  ];
  for (const [call, matcher] of rows) {
    if (matcher === undefined) call();
    else assert.throws(call, matcher);
  }
  for (const Class of [Tokenizer, Filter, TokenizerStatic, FilterStatic, TextAnalyzer]) {
    assert.throws(() => new Class(), failure(undefined, 'Class contains no `constructor`, can not new it!'));
  }
  // Descriptors check nothing: only the builder does.
  for (const descriptor of [TokenizerStatic.regex('('), TokenizerStatic.ngram(0), FilterStatic.stemmer('x')]) {
    assert.ok(descriptor instanceof Tokenizer || descriptor instanceof Filter);
  }
});

test('Index.registerTokenizer: a field naming the analyzer is indexed and searched with it', () => {
  const schema = new SchemaBuilder().addTextField('title', { stored: true, tokenizerName: 'shout' }).build();
  const dir = tempDir();
  const shout = analyzer(TokenizerStatic.whitespace(), FilterStatic.customStopword(['the']));
  const index = new Index(schema, dir);
  index.configReader('manual');
  index.registerTokenizer('shout', shout);
  const writer = index.writer(50_000_000, 1);
  const document = new Document();
  document.addText('title', 'the Old-Man the Sea');
  writer.addDocument(document);
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const searcher = index.searcher();
  assert.strictEqual(searcher.search(Query.termQuery(schema, 'title', 'Old-Man')).count, 1);
  assert.strictEqual(searcher.search(Query.termQuery(schema, 'title', 'the')).count, 0);

  // The registry lives with the Index object, not with the index on disk.
  const again = new Index(schema, dir);
  assert.throws(() => again.writer(50_000_000, 1),
    failure('GenericFailure', "Schema error: 'Error getting tokenizer for field: title'"));
  again.registerTokenizer('shout', shout);
  const second = again.writer(50_000_000, 1);
  second.addDocument(document);
  second.commit();
  second.waitMergingThreads();
  again.reload();
  assert.strictEqual(again.searcher().search(Query.termQuery(schema, 'title', 'Old-Man')).count, 2);

  assert.throws(() => index.registerTokenizer('x', TokenizerStatic.simple()),
    failure('InvalidArg', 'Failed to recover `TextAnalyzer` type from napi value'));
  assert.throws(() => index.registerTokenizer(3, shout), failure('StringExpected'));
});
