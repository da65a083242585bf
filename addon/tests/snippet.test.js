'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, failure } = require('./book_index');

const { Query, Occur, SchemaBuilder, Index, Document, SnippetGenerator, Snippet } = korvane;

const TEXTS = [
  'The <quick> fox & dog',
  'A fox and a hare ran to the river',
  'Le café est près du fox',
  "It's a dog's life",
];

function snippetIndex() {
  const schema = new SchemaBuilder()
    .addTextField('body', { stored: true })
    .addUnsignedField('year', { stored: true, indexed: true })
    .addTextField('odd', { tokenizerName: 'not_registered' })
    .build();
  const index = new Index(schema);
  index.configReader('manual');
  return index;
}

function filledIndex() {
  const schema = new SchemaBuilder()
    .addTextField('body', { stored: true })
    .addUnsignedField('year', { stored: true, indexed: true })
    .build();
  const index = new Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  for (const text of TEXTS) writer.addDocument(doc(text));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

function doc(...texts) {
  const document = new Document();
  for (const text of texts) document.addText('body', text);
  return document;
}

function generator(index, ...words) {
  const schema = index.schema;
  const query = Query.booleanQuery(words.map((word) => ({ occur: Occur.Should, query: Query.termQuery(schema, 'body', word) })));
  return SnippetGenerator.create(index.searcher(), query, schema, 'body');
}

test('Snippet: fragment, highlighted and toHtml of a document', () => {
  const index = filledIndex();
  const snippets = generator(index, 'fox');
  assert.ok(snippets instanceof SnippetGenerator);
  const snippet = snippets.snippetFromDoc(doc(TEXTS[0]));
  assert.ok(snippet instanceof Snippet);
  assert.strictEqual(snippet.fragment(), 'The <quick> fox & dog');
  assert.deepStrictEqual(snippet.highlighted(), [{ start: 12, end: 15 }]);
  assert.deepStrictEqual(Object.keys(snippet.highlighted()[0]), ['start', 'end']);
  assert.strictEqual(snippet.toHtml(), 'The &lt;quick&gt; <b>fox</b> &amp; dog');

  const quoted = generator(index, 'dog').snippetFromDoc(doc(TEXTS[3]));
  assert.strictEqual(quoted.toHtml(), 'It&#x27;s a <b>dog</b>&#x27;s life');
});

test('Snippet: highlighted offsets are bytes of the fragment', () => {
  const snippet = generator(filledIndex(), 'fox').snippetFromDoc(doc('é fox'));
  assert.deepStrictEqual(snippet.highlighted(), [{ start: 3, end: 6 }]);
  assert.strictEqual(snippet.toHtml(), 'é <b>fox</b>');
});

test('Snippet: values of the field are joined by one blank, other values passed over', () => {
  const document = doc('the fox', 'ran');
  document.addUnsigned('year', 3);
  const snippet = generator(filledIndex(), 'fox', 'hare').snippetFromDoc(document);
  assert.strictEqual(snippet.fragment(), 'the fox ran');
  assert.strictEqual(snippet.toHtml(), 'the <b>fox</b> ran');
});

test('Snippet: no weighted word gives the empty snippet', () => {
  const index = filledIndex();
  for (const snippets of [generator(index), generator(index, 'absent'), generator(index, 'fox')]) {
    const snippet = snippets.snippetFromDoc(doc('nothing matches here'));
    assert.strictEqual(snippet.fragment(), '');
    assert.deepStrictEqual(snippet.highlighted(), []);
    assert.strictEqual(snippet.toHtml(), '');
  }
  assert.strictEqual(generator(index, 'fox').snippetFromDoc(new Document()).toHtml(), '');
});

test('SnippetGenerator: setMaxNumChars bounds the fragment and picks the best passage', () => {
  // fox is in three documents (weight 0.25), river in one (0.5).
  const snippets = generator(filledIndex(), 'fox', 'river');
  const text = 'a river far away, then much filler text of no interest, a fox and a fox, then a fox, a fox, a fox';
  assert.strictEqual(snippets.snippetFromDoc(doc(text)).fragment(), text);
  snippets.setMaxNumChars(25);
  const snippet = snippets.snippetFromDoc(doc(text));
  assert.ok(Buffer.byteLength(snippet.fragment()) <= 25, snippet.fragment());
  assert.strictEqual(snippet.toHtml(), 'then a <b>fox</b>, a <b>fox</b>, a <b>fox</b>');
  // Two foxes tie with the river: the earlier passage wins.
  snippets.setMaxNumChars(20);
  assert.strictEqual(snippets.snippetFromDoc(doc(text.slice(0, 70))).toHtml(), 'a <b>river</b> far away');
  snippets.setMaxNumChars(0);
  assert.strictEqual(snippets.snippetFromDoc(doc(text)).toHtml(), '<b>river</b>');
});

test('SnippetGenerator: n-gram ranges never leave their fragment', () => {
  const { TokenizerStatic, TextAnalyzerBuilder } = korvane;
  const schema = new SchemaBuilder().addTextField('grams', { stored: true, tokenizerName: 'grams' }).build();
  const index = new Index(schema);
  index.configReader('manual');
  index.registerTokenizer('grams', new TextAnalyzerBuilder(TokenizerStatic.ngram(2, 3)).build());
  const writer = index.writer(50_000_000, 1);
  const grams = new Document();
  grams.addText('grams', 'sea');
  writer.addDocument(grams);
  writer.commit();
  index.reload();
  const query = Query.booleanQuery(['se', 'sea', 'ea'].map((word) => ({ occur: Occur.Should, query: Query.termQuery(schema, 'grams', word) })));
  const snippets = SnippetGenerator.create(index.searcher(), query, schema, 'grams');
  for (const limit of [0, 1, 2, 3, 4, 150]) {
    snippets.setMaxNumChars(limit);
    const document = new Document();
    document.addText('grams', 'a sea');
    const snippet = snippets.snippetFromDoc(document);
    const length = Buffer.byteLength(snippet.fragment());
    assert.ok(length > 0 && 'a sea'.includes(snippet.fragment()), `${limit}: ${snippet.fragment()}`);
    for (const { start, end } of snippet.highlighted()) assert.ok(start <= end && end <= length, `${limit}: ${start}-${end}`);
    assert.ok(snippet.toHtml().includes('<b>'));
  }
});

test('SnippetGenerator: weights are taken at create time', () => {
  const index = filledIndex();
  const snippets = generator(index, 'hare');
  const writer = index.writer(50_000_000, 1);
  writer.deleteAllDocuments();
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  assert.strictEqual(snippets.snippetFromDoc(doc('a hare')).toHtml(), 'a <b>hare</b>');
  assert.strictEqual(generator(index, 'hare').snippetFromDoc(doc('a hare')).toHtml(), '');
});

test('SnippetGenerator and Snippet: failures', () => {
  const index = snippetIndex();
  const searcher = index.searcher();
  const schema = index.schema;
  const query = Query.allQuery();
  const snippets = SnippetGenerator.create(searcher, query, schema, 'body');
  const rows = [
    [() => SnippetGenerator.create(schema, query, schema, 'body'), failure('InvalidArg', 'Failed to recover `Searcher` type from napi value')],
    [() => SnippetGenerator.create(searcher, schema, schema, 'body'), failure('InvalidArg', 'Failed to recover `Query` type from napi value')],
    [() => SnippetGenerator.create(searcher, query, searcher, 'body'), failure('InvalidArg', 'Failed to recover `Schema` type from napi value')],
    [() => SnippetGenerator.create(searcher, query, schema, 3), failure('StringExpected')],
    [() => SnippetGenerator.create(searcher, query, schema, 'nope'), failure('GenericFailure', 'field not found')],
    [() => SnippetGenerator.create(searcher, query, schema, 'year'), failure('GenericFailure', 'Schema error: \'"year" is not a text field.\'')],
    [() => SnippetGenerator.create(searcher, query, schema, 'odd'),
      failure('GenericFailure', /^An invalid argument was passed: 'No Tokenizer found for field FieldEntry \{ name: "odd"/)],
    [() => snippets.setMaxNumChars('ten'), failure('NumberExpected')],
    [() => snippets.setMaxNumChars(), failure('NumberExpected')],
    [() => snippets.snippetFromDoc({}), failure('InvalidArg', 'Failed to recover `Document` type from napi value')],
    [() => Snippet.prototype.toHtml.call(snippets), failure(undefined, 'Failed to unwrap exclusive reference of `Snippet` type from napi value')],
    [() => new SnippetGenerator(), failure(undefined, 'Class contains no `constructor`, can not new it!')],
    [() => new Snippet(), failure(undefined, 'Class contains no `constructor`, can not new it!')],
  ];
  for (const [call, matcher] of rows) assert.throws(call, matcher);
});
