'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { korvane, failure } = require('./book_index');

const { Query } = korvane;

function shopSchema() {
  return new korvane.SchemaBuilder()
    .addUnsignedField('id', { indexed: true })
    .addTextField('tag', { fast: true, tokenizerName: 'raw' })
    .addUnsignedField('n', { fast: true })
    .addIntegerField('i', { fast: true })
    .addFloatField('price', { fast: true })
    .addBooleanField('flag', { fast: true })
    .addDateField('when', { fast: true })
    .addIpAddrField('ip', { fast: true })
    .addJsonField('attrs', { fast: true, tokenizerName: 'raw' })
    .build();
}

// Three segments; the last one has a deleted document (id 7), whose values
// must never count.
const SEGMENTS = [
  [
    { id: 1, tag: 'red', n: 1, i: -5, price: 1.5, flag: true, when: '2019-01-01T00:00:00Z', ip: '10.0.0.1',
      attrs: { color: 'red', size: 1 } },
    { id: 2, tag: 'blue', n: 5, i: 3, price: 2.5, flag: false, when: '2019-01-02T00:00:00Z', ip: '10.0.0.2',
      attrs: { color: 'blue', size: 2 } },
    { id: 3, tag: 'red', n: 30, i: 10, price: 10, flag: true, when: '2019-01-02T10:00:00Z', ip: '::1',
      attrs: { size: 'big' } },
  ],
  [
    { id: 4, tag: 'green', n: 7, i: -5, price: -3, flag: true, when: '2019-01-05T00:00:00Z', ip: '10.0.0.1' },
    { id: 5, tag: 'red', n: 12, price: 4 },
    { id: 6 },
  ],
  [
    { id: 7, tag: 'red', n: 100, price: 100, i: 1000 },
    { id: 8, tag: 'blue', n: 2, price: 2 },
  ],
];

function indexOf(segments) {
  const index = new korvane.Index(shopSchema());
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  for (const docs of segments) {
    for (const doc of docs) writer.addJson(JSON.stringify(doc));
    writer.commit();
  }
  writer.deleteDocumentsByTerm('id', 7);
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

const shop = indexOf(SEGMENTS);

function aggregate(request, query = Query.allQuery(), index = shop) {
  return JSON.parse(index.searcher().aggregate(query, JSON.stringify(request)));
}

function near(actual, expected, tolerance = 0.011) {
  assert.ok(Math.abs(actual - expected) <= Math.abs(expected) * tolerance, `${actual} is not about ${expected}`);
}

test('the fixture has three segments and one deleted document', () => {
  assert.strictEqual(shop.searcher().numSegments, 3);
  assert.strictEqual(shop.searcher().numDocs, 7);
});

test('metrics over several segments skip deleted documents', () => {
  const cases = [
    [{ stats: { field: 'n' } }, { count: 6, sum: 57, min: 1, max: 30, avg: 9.5 }],
    [{ min: { field: 'price' } }, { value: -3 }],
    [{ max: { field: 'price' } }, { value: 10 }],
    [{ sum: { field: 'price' } }, { value: 17 }],
    [{ avg: { field: 'i' } }, { value: 0.75 }],
    [{ value_count: { field: 'tag' } }, { value: 6 }],
    [{ value_count: { field: 'n' } }, { value: 6 }],
    [{ avg: { field: 'n', missing: 0 } }, { value: 57 / 7 }],
    [{ avg: { field: 'absent_field' } }, { value: null }],
    [{ sum: { field: 'absent_field' } }, { value: 0 }],
    [{ stats: { field: 'absent_field' } }, { count: 0, sum: 0, min: null, max: null, avg: null }],
  ];
  for (const [request, expected] of cases) {
    assert.deepStrictEqual(aggregate({ m: request }).m, expected, JSON.stringify(request));
  }
});

test('extended stats', () => {
  // i: -5, 3, 10, -5 -> mean 0.75, squared deviations 156.75.
  const result = aggregate({ e: { extended_stats: { field: 'i', sigma: 3 } } }).e;
  assert.deepStrictEqual(
    { count: result.count, sum: result.sum, min: result.min, max: result.max, avg: result.avg },
    { count: 4, sum: 3, min: -5, max: 10, avg: 0.75 });
  assert.strictEqual(result.sum_of_squares, 25 + 9 + 100 + 25);
  near(result.variance, 156.75 / 4, 1e-12);
  near(result.variance_sampling, 156.75 / 3, 1e-12);
  assert.strictEqual(result.variance_population, result.variance);
  near(result.std_deviation, Math.sqrt(156.75 / 4), 1e-12);
  near(result.std_deviation_bounds.upper, 0.75 + 3 * Math.sqrt(156.75 / 4), 1e-12);
  near(result.std_deviation_bounds.lower_sampling, 0.75 - 3 * Math.sqrt(156.75 / 3), 1e-12);
  const one = aggregate({ e: { extended_stats: { field: 'n' } } }, Query.termQuery(shop.schema, 'id', 3)).e;
  assert.deepStrictEqual(one, {
    count: 1, sum: 30, min: 30, max: 30, avg: 30, sum_of_squares: 900, variance: null, variance_population: null,
    variance_sampling: null, std_deviation: null, std_deviation_population: null, std_deviation_sampling: null,
    std_deviation_bounds: null,
  });
});

test('percentiles, keyed and as a list, within one percent', () => {
  const keyed = aggregate({ p: { percentiles: { field: 'n', percents: [0, 50, 100, 99.9] } } }).p.values;
  assert.deepStrictEqual(Object.keys(keyed).sort(), ['0.0', '100.0', '50.0', '99.9']);
  assert.strictEqual(keyed['0.0'], 1);
  assert.strictEqual(keyed['100.0'], 30);
  near(keyed['50.0'], 5);
  const list = aggregate({ p: { percentiles: { field: 'price', keyed: false } } }).p.values;
  assert.deepStrictEqual(list.map((entry) => entry.key), [1, 5, 25, 50, 75, 95, 99]);
  near(list[3].value, 2);
  // The 99th percentile of six values is the fifth of them.
  near(list[6].value, 4);
  const none = aggregate({ p: { percentiles: { field: 'absent_field', percents: [50] } } }).p.values;
  assert.deepStrictEqual(none, { '50.0': null });
  assert.throws(() => aggregate({ p: { percentiles: { field: 'n', percents: [100.5] } } }),
    failure('GenericFailure', 'InvalidRequest: "All percentiles have to be between 0.0 and 100.0"'));
});

test('cardinality counts distinct values across segments', () => {
  const result = aggregate({
    tags: { cardinality: { field: 'tag' } },
    ips: { cardinality: { field: 'ip' } },
    numbers: { cardinality: { field: 'n' } },
    with_missing: { cardinality: { field: 'tag', missing: 'red' } },
    sizes: { cardinality: { field: 'attrs.size' } },
    nothing: { cardinality: { field: 'absent_field' } },
  });
  assert.deepStrictEqual(result, {
    tags: { value: 3 },
    ips: { value: 3 },
    numbers: { value: 6 },
    // The missing text hashes apart from the term of the same text.
    with_missing: { value: 4 },
    // The numbers 1 and 2 and the text "big" live in two columns.
    sizes: { value: 3 },
    nothing: { value: 0 },
  });
});

function buckets(result) {
  return result.buckets.map((bucket) => [bucket.key, bucket.doc_count]);
}

test('terms over every field type', () => {
  const cases = [
    ['tag', [['red', 3], ['blue', 2], ['green', 1]]],
    ['n', [[1, 1], [2, 1], [5, 1], [7, 1], [12, 1], [30, 1]]],
    ['i', [[-5, 2], [3, 1], [10, 1]]],
    // Whole floats are integer keys, and integer keys sort before float keys.
    ['price', [[-3, 1], [2, 1], [4, 1], [10, 1], [1.5, 1], [2.5, 1]]],
    ['flag', [[0, 1], [1, 3]]],
    ['when', [['2019-01-01T00:00:00Z', 1], ['2019-01-02T00:00:00Z', 1], ['2019-01-02T10:00:00Z', 1],
      ['2019-01-05T00:00:00Z', 1]]],
    ['ip', [['10.0.0.1', 2], ['10.0.0.2', 1], ['::1', 1]]],
    ['attrs.color', [['blue', 1], ['red', 1]]],
  ];
  for (const [field, expected] of cases) {
    const result = aggregate({ t: { terms: { field, order: { _key: 'asc' } } } }).t;
    const got = buckets(result);
    const sortKey = (pair) => JSON.stringify(pair);
    if (field === 'tag' || field === 'ip') {
      assert.deepStrictEqual(got.map(sortKey).sort(), expected.map(sortKey).sort(), field);
    } else {
      assert.deepStrictEqual(got, expected, field);
    }
    assert.strictEqual(result.sum_other_doc_count, 0);
    assert.ok(!('doc_count_error_upper_bound' in result), field);
  }
  const flags = aggregate({ t: { terms: { field: 'flag', order: { _key: 'asc' } } } }).t.buckets;
  assert.deepStrictEqual(flags.map((bucket) => bucket.key_as_string), ['false', 'true']);
  // Numbers and text of one JSON path are two columns, merged into one list.
  const sizes = aggregate({ t: { terms: { field: 'attrs.size', order: { _key: 'asc' } } } }).t;
  assert.deepStrictEqual(buckets(sizes), [['big', 1], [1, 1], [2, 1]]);
});

test('terms order by key, count and a sub-aggregation, both directions', () => {
  const byCount = aggregate({ t: { terms: { field: 'tag' } } }).t;
  assert.deepStrictEqual(buckets(byCount), [['red', 3], ['blue', 2], ['green', 1]]);
  assert.strictEqual(byCount.doc_count_error_upper_bound, 0);
  const countAsc = aggregate({ t: { terms: { field: 'tag', order: { _count: 'asc' } } } }).t;
  assert.deepStrictEqual(buckets(countAsc), [['green', 1], ['blue', 2], ['red', 3]]);
  const keyDesc = aggregate({ t: { terms: { field: 'tag', order: [{ _key: 'desc' }] } } }).t;
  assert.deepStrictEqual(buckets(keyDesc), [['red', 3], ['green', 1], ['blue', 2]]);
  // red: prices 1.5, 10, 4 (avg 5.17); blue: 2.5, 2 (2.25); green: -3.
  const byAvg = (direction, path) => buckets(aggregate({
    t: { terms: { field: 'tag', order: { [path]: direction } }, aggs: { price: { stats: { field: 'price' } } } },
  }).t);
  assert.deepStrictEqual(byAvg('desc', 'price.avg'), [['red', 3], ['blue', 2], ['green', 1]]);
  assert.deepStrictEqual(byAvg('asc', 'price.min'), [['green', 1], ['red', 3], ['blue', 2]]);
  assert.throws(() => byAvg('asc', 'price.median'),
    failure('GenericFailure', "An invalid argument was passed: 'Unknown property median on stats metric aggregation'"));
  assert.throws(() => aggregate({ t: { terms: { field: 'tag', order: { nope: 'asc' } } } }),
    failure('GenericFailure',
      "An invalid argument was passed: 'could not find aggregation with name nope in metric sub_aggregations'"));
  assert.throws(() => aggregate({
    t: { terms: { field: 'tag', order: { p: 'asc' } }, aggs: { p: { percentiles: { field: 'n' } } } },
  }), failure('GenericFailure', 'InvalidRequest: "percentiles can\'t be used to order"'));
});

test('terms size and segment_size cuts report what they dropped', () => {
  // n per segment: 1, 5, 30 | 7, 12 | 2. Each segment keeps its smallest key.
  const result = aggregate({
    t: { terms: { field: 'n', size: 1, segment_size: 1, order: { _key: 'asc' }, show_term_doc_count_error: true } },
  }).t;
  assert.deepStrictEqual(buckets(result), [[1, 1]]);
  // Cut in the segments: 5 and 30, then 12; cut at the end: 2 and 7.
  assert.strictEqual(result.sum_other_doc_count, 5);
  assert.strictEqual(result.doc_count_error_upper_bound, 2);
  const sized = aggregate({ t: { terms: { field: 'n', size: 2, order: { _key: 'desc' } } } }).t;
  assert.deepStrictEqual(buckets(sized), [[30, 1], [12, 1]]);
  assert.strictEqual(sized.sum_other_doc_count, 4);
});

test('terms missing values and min_doc_count 0', () => {
  const missing = aggregate({ t: { terms: { field: 'tag', missing: 'none' } } }).t;
  assert.deepStrictEqual(buckets(missing), [['red', 3], ['blue', 2], ['green', 1], ['none', 1]]);
  // A missing value equal to a term joins that term's bucket.
  const joined = aggregate({ t: { terms: { field: 'tag', missing: 'red' } } }).t;
  assert.deepStrictEqual(buckets(joined), [['red', 4], ['blue', 2], ['green', 1]]);
  // A text missing on a number field gets its own bucket in every segment.
  const text = aggregate({ t: { terms: { field: 'i', missing: 'n/a', order: { _key: 'asc' } } } }).t;
  assert.deepStrictEqual(buckets(text), [['n/a', 3], [-5, 2], [3, 1], [10, 1]]);
  const zero = aggregate({ t: { terms: { field: 'n', missing: 0, order: { _key: 'asc' } } } }).t;
  assert.deepStrictEqual(buckets(zero)[0], [0, 1]);
  assert.throws(() => aggregate({ t: { terms: { field: 'flag', missing: 3 } } }), failure('GenericFailure',
    "An invalid argument was passed: 'Missing value I64(3) for field flag is not supported for column type Bool'"));
  // min_doc_count 0 fills in the terms of every segment's dictionary that
  // no match holds.
  const filled = aggregate({ t: { terms: { field: 'tag', min_doc_count: 0 } } }, Query.termQuery(shop.schema, 'id', 2)).t;
  assert.deepStrictEqual(buckets(filled)[0], ['blue', 1]);
  assert.deepStrictEqual(buckets(filled).slice(1).sort(), [['green', 0], ['red', 0]]);
  const numbers = aggregate({ t: { terms: { field: 'n', min_doc_count: 0 } } }, Query.termQuery(shop.schema, 'id', 2)).t;
  assert.deepStrictEqual(buckets(numbers), [[5, 1]]);
});

test('histograms with bounds and keyed output', () => {
  // n: 1, 5, 30, 7, 12, 2.
  const plain = aggregate({ h: { histogram: { field: 'n', interval: 10 } } }).h;
  assert.deepStrictEqual(buckets(plain), [[0, 4], [10, 1], [20, 0], [30, 1]]);
  const minCount = aggregate({ h: { histogram: { field: 'n', interval: 10, min_doc_count: 1 } } }).h;
  assert.deepStrictEqual(buckets(minCount), [[0, 4], [10, 1], [30, 1]]);
  const extended = aggregate({ h: { histogram: { field: 'n', interval: 10, extended_bounds: { min: -10, max: 50 } } } }).h;
  assert.deepStrictEqual(buckets(extended), [[-10, 0], [0, 4], [10, 1], [20, 0], [30, 1], [40, 0], [50, 0]]);
  const hard = aggregate({ h: { histogram: { field: 'n', interval: 10, hard_bounds: { min: 5, max: 12 } } } }).h;
  assert.deepStrictEqual(buckets(hard), [[0, 2], [10, 1]]);
  const offset = aggregate({ h: { histogram: { field: 'price', interval: 5, offset: 1, min_doc_count: 1 } } }).h;
  assert.deepStrictEqual(buckets(offset), [[-4, 1], [1, 4], [6, 1]]);
  const keyed = aggregate({ h: { histogram: { field: 'price', interval: 2.5, keyed: true, hard_bounds: { min: 0, max: 4 } } } }).h;
  assert.deepStrictEqual(keyed.buckets, { 0: { key: 0, doc_count: 2 }, 2.5: { key: 2.5, doc_count: 2 } });
  for (const [request, text] of [
    [{ field: 'n', interval: 0 }, 'interval must be a positive value'],
    [{ field: 'n', interval: 1, min_doc_count: 1, extended_bounds: { min: 0, max: 1 } },
      'Cannot set min_doc_count and extended_bounds at the same time'],
    [{ field: 'n', interval: 1, hard_bounds: { min: 0, max: 10 }, extended_bounds: { min: -1, max: 1.5 } },
      'extended_bounds have to be inside hard_bounds, extended_bounds: [-1,1.5], hard_bounds [0,10]'],
  ]) {
    assert.throws(() => aggregate({ h: { histogram: request } }),
      failure('GenericFailure', `An invalid argument was passed: '${text}'`));
  }
});

test('date histograms key by milliseconds with the date as text', () => {
  const days = aggregate({ d: { date_histogram: { field: 'when', fixed_interval: '1d' } } }).d.buckets;
  assert.deepStrictEqual(days.map((b) => [b.key_as_string, b.key, b.doc_count]), [
    ['2019-01-01T00:00:00Z', 1546300800000, 1],
    ['2019-01-02T00:00:00Z', 1546387200000, 2],
    ['2019-01-03T00:00:00Z', 1546473600000, 0],
    ['2019-01-04T00:00:00Z', 1546560000000, 0],
    ['2019-01-05T00:00:00Z', 1546646400000, 1],
  ]);
  const bounded = aggregate({ d: { date_histogram: {
    field: 'when', fixed_interval: '1d', hard_bounds: { min: '2019-01-02T00:00:00Z', max: '2019-01-03T00:00:00Z' },
  } } }).d.buckets;
  assert.deepStrictEqual(bounded.map((b) => [b.key_as_string, b.doc_count]), [['2019-01-02T00:00:00Z', 2]]);
  // A plain histogram on a date field also takes milliseconds.
  const plain = aggregate({ h: { histogram: { field: 'when', interval: 86400000, min_doc_count: 1 } } }).h.buckets;
  assert.deepStrictEqual(plain.map((b) => b.key), [1546300800000, 1546387200000, 1546646400000]);
  assert.throws(() => aggregate({ d: { date_histogram: { field: 'when' } } }),
    failure('GenericFailure', "An invalid argument was passed: 'fixed_interval in date histogram is missing'"));
});

test('ranges, keyed and on dates', () => {
  const result = aggregate({ r: { range: { field: 'price', ranges: [{ to: 2 }, { from: 2, to: 5, key: 'mid' }] } } }).r;
  assert.deepStrictEqual(result.buckets, [
    { key: '*-2', doc_count: 2, to: 2 },
    { key: 'mid', doc_count: 3, from: 2, to: 5 },
    { key: '5-*', doc_count: 1, from: 5 },
  ]);
  // From 0 on a u64 field is the lowest code, which reads as unbounded.
  const gap = aggregate({ r: { range: { field: 'n', keyed: true, ranges: [{ from: 20 }, { from: 0, to: 10 }] } } }).r;
  assert.deepStrictEqual(gap.buckets, {
    '*-10': { key: '*-10', doc_count: 4, to: 10 },
    '10-20': { key: '10-20', doc_count: 1, from: 10, to: 20 },
    '20-*': { key: '20-*', doc_count: 1, from: 20 },
  });
  const jan2 = Date.UTC(2019, 0, 2) * 1e6;
  const dates = aggregate({ r: { range: { field: 'when', ranges: [{ from: jan2, to: jan2 + 86400e9 }] } } }).r;
  assert.deepStrictEqual(dates.buckets[1], {
    key: '2019-01-02T00:00:00Z-2019-01-03T00:00:00Z', doc_count: 2, from: jan2, to: jan2 + 86400e9,
    from_as_string: '2019-01-02T00:00:00Z', to_as_string: '2019-01-03T00:00:00Z',
  });
  assert.throws(() => aggregate({ r: { range: { field: 'n', ranges: [{ from: 0, to: 10 }, { from: 5, to: 15 }] } } }),
    failure('GenericFailure', /^An invalid argument was passed: 'Overlapping ranges not supported range InternalRangeAggregationRange \{ key: None, range: 0\.\.10 \}/));
  assert.throws(() => aggregate({ r: { range: { field: 'n', ranges: [{ from: 10, to: 5 }] } } }),
    failure('GenericFailure', "An invalid argument was passed: 'range from 10 is greater than its to 5'"));
});

test('top hits: sort codes, from and size, doc values', () => {
  const hits = (request, query) => aggregate({ t: { top_hits: request } }, query).t.hits;
  // Document 6 has no n: documents without a value come first both ways.
  assert.deepStrictEqual(hits({ sort: [{ n: 'desc' }], size: 3 }), [{ sort: [null] }, { sort: [30] }, { sort: [12] }]);
  assert.deepStrictEqual(hits({ sort: [{ n: 'asc' }], size: 3, from: 2 }).map((hit) => hit.sort), [[2], [5], [7]]);
  // A float sorts by its code: 10.0 is 0xC024000000000000.
  assert.deepStrictEqual(hits({ sort: [{ price: 'desc' }], size: 2 }), [{ sort: [null] }, { sort: [13845191154443747328] }]);
  assert.deepStrictEqual(hits({ sort: [{ i: 'desc' }, { n: 'asc' }], size: 4 }).map((hit) => hit.sort),
    [[null, null], [null, 2], [null, 12], [9223372036854775818, 30]]);
  assert.deepStrictEqual(hits({ sort: [], size: 2, from: 100 }), []);
  // Every segment must hold a column for each entry (see below): one segment here.
  const first = indexOf([SEGMENTS[0]]);
  const withValues = aggregate({ t: { top_hits: { sort: [], size: 1, docvalue_fields: ['tag', 'attrs.*', 'when', 'ip', 'flag'] } } },
    Query.termQuery(shop.schema, 'id', 3), first).t.hits;
  assert.deepStrictEqual(withValues, [{
    sort: [],
    docvalue_fields: { tag: ['red'], 'attrs.color': [], 'attrs.size': ['big'], when: ['2019-01-02T10:00:00Z'], ip: ['::1'], flag: [true] },
  }]);
  const bare = hits({ sort: [], size: 1, docvalue_fields: ['tag'] }, Query.termQuery(shop.schema, 'id', 6));
  assert.deepStrictEqual(bare, [{ sort: [], docvalue_fields: { tag: [] } }]);
  // Huge sizes are ordinary requests.
  assert.strictEqual(hits({ sort: [], size: 1e18 }).length, 7);
  for (const [key, text] of [
    ['_source', 'The `_source` parameter is not supported, only `docvalue_fields` is supported in `top_hits` aggregation'],
    ['highlight', 'The `highlight` parameter is not supported in the `top_hits` aggregation'],
  ]) {
    assert.throws(() => hits({ sort: [], size: 1, [key]: {} }),
      failure('GenericFailure', `InvalidRequest: ${JSON.stringify(text)}`));
  }
  assert.throws(() => hits({ sort: [], size: 1, docvalue_fields: ['nothing*'] }),
    failure('GenericFailure', 'InvalidRequest: "No fields matched the glob \'nothing*\' in docvalue_fields"'));
  // The later segments hold no value under attrs, so no column matches there.
  assert.throws(() => hits({ sort: [], size: 1, docvalue_fields: ['attrs.*'] }),
    failure('GenericFailure', 'InvalidRequest: "No fields matched the glob \'attrs.*\' in docvalue_fields"'));
});

test('sub-aggregations two levels deep', () => {
  const result = aggregate({
    tags: {
      terms: { field: 'tag', order: { _key: 'asc' } },
      aggs: { hist: { histogram: { field: 'n', interval: 10 }, aggs: { total: { sum: { field: 'price' } } } } },
    },
    ranges: { range: { field: 'n', ranges: [{ to: 10 }] }, aggs: { flags: { terms: { field: 'flag' } } } },
  });
  const blue = result.tags.buckets[0];
  assert.strictEqual(blue.key, 'blue');
  assert.deepStrictEqual(blue.hist.buckets, [{ key: 0, doc_count: 2, total: { value: 4.5 } }]);
  const red = result.tags.buckets[2];
  assert.deepStrictEqual(red.hist.buckets.map((b) => [b.key, b.doc_count, b.total.value]),
    [[0, 1, 1.5], [10, 1, 4], [20, 0, 0], [30, 1, 10]]);
  assert.deepStrictEqual(buckets(result.ranges.buckets[0].flags), [[1, 2], [0, 1]]);
});

test('an empty index and a query without matches give every empty result', () => {
  const empty = new korvane.Index(shopSchema());
  const request = {
    s: { stats: { field: 'n' } }, a: { avg: { field: 'n' } }, c: { value_count: { field: 'n' } },
    t: { terms: { field: 'tag' } }, h: { histogram: { field: 'n', interval: 5 } },
    he: { histogram: { field: 'n', interval: 5, extended_bounds: { min: 0, max: 10 } } },
    r: { range: { field: 'n', ranges: [] } }, p: { percentiles: { field: 'n', percents: [50] } },
    k: { cardinality: { field: 'tag' } }, top: { top_hits: { sort: [], size: 3 } },
  };
  const expected = {
    s: { count: 0, sum: 0, min: null, max: null, avg: null }, a: { value: null }, c: { value: 0 },
    t: { buckets: [], sum_other_doc_count: 0, doc_count_error_upper_bound: 0 }, h: { buckets: [] },
    he: { buckets: [{ key: 0, doc_count: 0 }, { key: 5, doc_count: 0 }, { key: 10, doc_count: 0 }] },
    r: { buckets: [] }, p: { values: { '50.0': null } }, k: { value: 0 }, top: { hits: [] },
  };
  assert.deepStrictEqual(aggregate(request, Query.allQuery(), empty), expected);
  const none = aggregate(request, Query.termQuery(shop.schema, 'id', 99));
  assert.deepStrictEqual({ ...none, r: expected.r }, expected);
  assert.deepStrictEqual(none.r.buckets, [{ key: '*-*', doc_count: 0 }]);
});

test('memory and bucket limits', () => {
  assert.throws(() => aggregate({ h: { histogram: { field: 'n', interval: 1, extended_bounds: { min: 0, max: 1e18 } } } }),
    failure('GenericFailure', /^Aborting aggregation because memory limit was exceeded\. Limit: 500\.00 MB, Current: /));
  const wide = (max) => aggregate({ h: { histogram: { field: 'n', interval: 1, extended_bounds: { min: 1, max } } } });
  assert.strictEqual(wide(65000).h.buckets.length, 65000);
  assert.throws(() => wide(65001),
    failure('GenericFailure', 'Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001'));
});

test('argument and request failures', () => {
  const searcher = shop.searcher();
  assert.throws(() => searcher.aggregate(Query.allQuery(), '{"a": {"avg": {"field": "n"}'),
    failure('InvalidArg', /^Invalid aggregation JSON: EOF while parsing an object at line 1 column/));
  assert.throws(() => searcher.aggregate('not a query', '{}'), failure('InvalidArg'));
  assert.throws(() => searcher.aggregate(Query.allQuery(), 5), failure('StringExpected'));
  assert.strictEqual(searcher.aggregate(Query.allQuery(), '{}'), '{}');
});

test('histogram buckets of sorted values match the division, at every boundary', () => {
  const schema = new korvane.SchemaBuilder().addFloatField('v', { fast: true }).build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  const values = [];
  for (let i = 0; i < 3000; i++) values.push(i * 0.1 - 150);
  for (const v of [-0.0, 0, 1e-320, 5e-324, 0.3, 0.30000000000000004]) values.push(v);
  values.sort((a, b) => a - b);
  for (const v of values) writer.addJson(JSON.stringify({ v }));
  writer.commit();
  index.reload();
  for (const [interval, offset, hard] of [[0.1, 0, null], [0.3, 0.05, null], [7, -3, null], [0.1, 0, { min: -0.2, max: 0.3 }]]) {
    const expected = new Map();
    for (const v of values) {
      if (hard && (v < hard.min || v > hard.max)) continue;
      const position = Math.floor((v - offset) / interval);
      const key = position * interval + offset;
      expected.set(key, (expected.get(key) || 0) + 1);
    }
    const request = { h: { histogram: { field: 'v', interval, offset, min_doc_count: 1, ...(hard ? { hard_bounds: hard } : {}) } } };
    const got = aggregate(request, Query.allQuery(), index).h.buckets.map((b) => [b.key, b.doc_count]);
    assert.deepStrictEqual(got, [...expected.entries()].sort((a, b) => a[0] - b[0]), JSON.stringify(request));
  }
});

test('terms over a large segment count like over small ones', () => {
  const schema = new korvane.SchemaBuilder()
    .addTextField('tag', { fast: true, tokenizerName: 'raw' })
    .addUnsignedField('n', { fast: true })
    .build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  const expected = new Map();
  for (let i = 0; i < 5000; i++) {
    const doc = { n: i };
    if (i % 7 !== 0) {
      doc.tag = `t${(i * i) % 13}`;
      expected.set(doc.tag, (expected.get(doc.tag) || 0) + 1);
    }
    writer.addJson(JSON.stringify(doc));
  }
  writer.commit();
  index.reload();
  const tagged = [...expected.values()].sort((a, b) => b - a);
  const result = aggregate({
    t: { terms: { field: 'tag', size: 100, missing: 't0' }, aggs: { top: { max: { field: 'n' } } } },
  }, Query.allQuery(), index).t;
  expected.set('t0', expected.get('t0') + Math.ceil(5000 / 7));
  assert.deepStrictEqual(new Map(result.buckets.map((b) => [b.key, b.doc_count])), expected);
  assert.strictEqual(result.buckets.find((b) => b.key === 't0').top.value, 4998);
  // One segment: the cut keeps the two largest counts and reports the rest.
  const cut = aggregate({ t: { terms: { field: 'tag', size: 2, segment_size: 2 } } }, Query.allQuery(), index).t;
  assert.deepStrictEqual(cut.buckets.map((b) => b.doc_count), tagged.slice(0, 2));
  assert.strictEqual(cut.sum_other_doc_count, tagged.slice(2).reduce((sum, count) => sum + count, 0));
  assert.strictEqual(cut.doc_count_error_upper_bound, tagged[2]);
  // Integer stats over long blocks sum exactly.
  assert.deepStrictEqual(aggregate({ s: { stats: { field: 'n' } } }, Query.allQuery(), index).s,
    { count: 5000, sum: 12497500, min: 0, max: 4999, avg: 2499.5 });
  assert.deepStrictEqual(aggregate({ s: { stats: { field: 'n' } } }, Query.termQuery(schema, 'tag', 't1'), index).s.count,
    expected.get('t1'));
});
