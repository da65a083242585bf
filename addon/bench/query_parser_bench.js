'use strict';

// Parsing and converting query strings through Index.parseQuery and
// parseQueryLenient. Not a test: prints figures only.

const korvane = require('../..');

function perCall(label, iterations, body) {
  for (let i = 0; i < iterations / 10; ++i) body();
  const startedAt = process.hrtime.bigint();
  for (let i = 0; i < iterations; ++i) body();
  const nanos = Number(process.hrtime.bigint() - startedAt) / iterations;
  console.log(`${label}: ${(nanos / 1000).toFixed(2)} us per call`);
}

function main() {
  const schema = new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('year', { indexed: true, fast: true })
    .build();
  const index = new korvane.Index(schema);
  // Three terms, a phrase, a field and a boost, over the default fields.
  const typical = 'whale captain sea "old man" title:fisherman^2';
  perCall(`parseQuery '${typical}'`, 100_000, () => index.parseQuery(typical));
  perCall(`parseQuery, default field title`, 100_000, () => index.parseQuery(typical, ['title']));
  perCall(`parseQueryLenient '${typical}'`, 100_000, () => index.parseQueryLenient(typical));
  const long = 'whale captain^2 "old man" title:sea AND year:[1900 TO 2000} '.repeat(1700);
  perCall(`parseQuery of ${(long.length / 1024).toFixed(0)} KB`, 20, () => index.parseQuery(long, ['title']));
}

main();
