'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, bookIndex, failure } = require('./book_index');

const { Query, Occur, Explanation } = korvane;

function queriesOf(schema) {
  const term = (word) => Query.termQuery(schema, 'body', word);
  return [
    ['allQuery', Query.allQuery()],
    ['termQuery', term('sea')],
    ['phraseQuery', Query.phraseQuery(schema, 'body', ['at', 'sea'])],
    ['booleanQuery', Query.booleanQuery([
      { occur: Occur.Must, query: term('sea') },
      { occur: Occur.Should, query: term('captain') },
      { occur: Occur.MustNot, query: term('whale') },
    ])],
    ['disjunctionMaxQuery', Query.disjunctionMaxQuery([term('sea'), term('captain')], 0.3)],
    ['boostQuery', Query.boostQuery(Query.constScoreQuery(term('planet'), 3.5), 2)],
    ['constScoreQuery', Query.constScoreQuery(term('planet'), 0.5)],
  ];
}

test('Query.explain: the value of every hit equals its score', () => {
  const index = bookIndex();
  const searcher = index.searcher();
  for (const [name, query] of queriesOf(index.schema)) {
    const hits = searcher.search(query, 10).hits;
    assert.ok(hits.length > 0, name);
    for (const hit of hits) {
      const explanation = query.explain(searcher, hit.docAddress);
      assert.ok(explanation instanceof Explanation, name);
      assert.strictEqual(explanation.value(), hit.score, name);
      const json = JSON.parse(explanation.toJSON());
      assert.deepStrictEqual(Object.keys(json).slice(0, 2), ['value', 'description'], name);
      assert.strictEqual(Math.fround(json.value), hit.score, name);
    }
  }
});

// The boost multiplies inside BM25 when scoring and outside when
// explaining, so the two may differ in the last bit of the float.
test('Query.explain: a boost over BM25 explains its score to the last bit or so', () => {
  const index = bookIndex();
  const searcher = index.searcher();
  const query = Query.boostQuery(Query.termQuery(index.schema, 'body', 'planet'), 2.5);
  for (const hit of searcher.search(query, 10).hits) {
    const explanation = query.explain(searcher, hit.docAddress);
    assert.ok(Math.abs(explanation.value() - hit.score) <= hit.score * 2 ** -22, `${explanation.value()} ${hit.score}`);
    assert.match(explanation.toJSON(), /"description": "Boost x2.5 of \.\.\."/);
  }
});

test('Explanation: toJSON and toString write the tree and the root value', () => {
  const index = bookIndex();
  const searcher = index.searcher();
  const all = Query.allQuery().explain(searcher, { segmentOrd: 0, doc: 0 });
  assert.strictEqual(all.toJSON(), '{\n  "value": 1.0,\n  "description": "AllQuery"\n}');
  assert.strictEqual(all.toString(), 'Explanation(value=1)');
  assert.strictEqual(JSON.stringify(all), JSON.stringify(all.toJSON()));

  // "The Sea Wolf": a brutal captain of a sealing ship at sea.
  const term = Query.termQuery(index.schema, 'body', 'sea');
  const explanation = term.explain(searcher, { segmentOrd: 0, doc: 3 });
  assert.strictEqual(explanation.toString(), 'Explanation(value=0.5012248)');
  assert.strictEqual(explanation.toJSON(), [
    '{',
    '  "value": 0.5012248,',
    '  "description": "TermQuery, product of...",',
    '  "details": [',
    '    {',
    '      "value": 2.2,',
    '      "description": "(K1+1)"',
    '    },',
    '    {',
    '      "value": 0.5389965,',
    '      "description": "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",',
    '      "details": [',
    '        {',
    '          "value": 3.0,',
    '          "description": "n, number of docs containing this term"',
    '        },',
    '        {',
    '          "value": 5.0,',
    '          "description": "N, total number of docs"',
    '        }',
    '      ]',
    '    },',
    '    {',
    '      "value": 0.42269188,',
    '      "description": "freq / (freq + k1 * (1 - b + b * dl / avgdl))",',
    '      "details": [',
    '        {',
    '          "value": 1.0,',
    '          "description": "freq, occurrences of term within document"',
    '        },',
    '        {',
    '          "value": 1.2,',
    '          "description": "k1, term saturation parameter"',
    '        },',
    '        {',
    '          "value": 0.75,',
    '          "description": "b, length normalization parameter"',
    '        },',
    '        {',
    '          "value": 9.0,',
    '          "description": "dl, length of field"',
    '        },',
    '        {',
    '          "value": 7.6,',
    '          "description": "avgdl, average length of field"',
    '        }',
    '      ]',
    '    }',
    '  ],',
    '  "context": [',
    '    "Term=Term(field=1, type=Str, \\"sea\\")"',
    '  ]',
    '}',
  ].join('\n'));
});

test('Explanation: outlives its searcher and the reloads after it', () => {
  const index = bookIndex();
  const explanation = Query.termQuery(index.schema, 'body', 'sea').explain(index.searcher(), { segmentOrd: 0, doc: 0 });
  const [text, json] = [explanation.toString(), explanation.toJSON()];
  const writer = index.writer(50_000_000, 1);
  writer.deleteAllDocuments();
  writer.commit();
  index.reload();
  assert.strictEqual(index.searcher().numDocs, 0);
  assert.strictEqual(explanation.toString(), text);
  assert.strictEqual(explanation.toJSON(), json);
});

test('Query.explain: failures', () => {
  const index = bookIndex();
  const searcher = index.searcher();
  const whale = Query.termQuery(index.schema, 'body', 'whale');
  const rows = [
    [() => whale.explain(searcher, { segmentOrd: 0, doc: 0 }),
      failure('GenericFailure', "An invalid argument was passed: 'Document #(0) does not match'")],
    [() => whale.explain(searcher, { segmentOrd: 5, doc: 0 }), failure('GenericFailure', /^An invalid argument was passed: 'Segment ordinal 5/)],
    [() => whale.explain(index, { segmentOrd: 0, doc: 0 }), failure('InvalidArg', 'Failed to recover `Searcher` type from napi value')],
    [() => whale.explain(searcher, 3), failure()],
    [() => Query.prototype.explain.call({}, searcher, { segmentOrd: 0, doc: 0 }),
      failure(undefined, 'Failed to unwrap exclusive reference of `Query` type from napi value')],
    [() => Explanation.prototype.value.call(whale), failure(undefined, 'Failed to unwrap exclusive reference of `Explanation` type from napi value')],
    [() => new Explanation(), failure(undefined, 'Class contains no `constructor`, can not new it!')],
  ];
  for (const [call, matcher] of rows) assert.throws(call, matcher);
});
