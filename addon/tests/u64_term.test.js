'use strict';

// u64 terms from JavaScript convert exactly or are refused: never wrapped.

const test = require('node:test');
const assert = require('node:assert');

const { korvane, failure } = require('./book_index');

const { Query } = korvane;

function idIndex(ids) {
  const schema = new korvane.SchemaBuilder()
    .addUnsignedField('id', { indexed: true })
    .addTextField('name', { stored: true })
    .build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(20_000_000, 1);
  for (const id of ids) writer.addJson(`{"id": ${id}, "name": "${id}"}`);
  writer.commit();
  index.reload();
  return { index, schema, writer };
}

function ids(index, query) {
  const searcher = index.searcher();
  return searcher.search(query, 10).hits.map((hit) => searcher.doc(hit.docAddress).getFirst('name'));
}

test('u64 terms: exact values find exactly their document', () => {
  const { index, schema } = idIndex(['1', '4294967297', '9007199254740992', '18446744073709551615']);
  const rows = [
    [1, ['1']],
    ['1', ['1']],
    [1n, ['1']],
    [4294967297, ['4294967297']],
    [4294967297n, ['4294967297']],
    [2 ** 53, ['9007199254740992']],
    [2n ** 64n - 1n, ['18446744073709551615']],
    [2n ** 64n - 2n, []],
    [0, []],
    [4294967296, []],
  ];
  for (const [value, expected] of rows) {
    assert.deepStrictEqual(ids(index, Query.termQuery(schema, 'id', value)), expected, `termQuery(${value})`);
    assert.strictEqual(index.searcher().docFreq('id', value), expected.length, `docFreq(${value})`);
  }
});

test('u64 terms: deleting a term above 2^32 spares the document whose id it wraps to', () => {
  const { index, writer } = idIndex(['1', '4294967297']);
  writer.deleteDocumentsByTerm('id', 4294967297);
  writer.commit();
  index.reload();
  assert.deepStrictEqual(ids(index, Query.allQuery()), ['1']);
});

test('u64 terms: negative, fractional, unsafe and oversized values are refused', () => {
  const { index, schema, writer } = idIndex(['1']);
  const refused = failure('InvalidArg');
  for (const value of [-1, -1n, 1.5, 2 ** 53 + 2, 2 ** 64, Infinity, NaN, 'abc', 2n ** 64n]) {
    assert.throws(() => Query.termQuery(schema, 'id', value), refused, `termQuery(${String(value)})`);
    assert.throws(() => writer.deleteDocumentsByTerm('id', value), refused, `delete(${String(value)})`);
    assert.throws(() => index.searcher().docFreq('id', value), refused, `docFreq(${String(value)})`);
  }
});
