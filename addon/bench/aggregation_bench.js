'use strict';

// Aggregations through Searcher.aggregate over 1,000,000 documents built from
// the WordNet synsets: "tag" is a synset's lexical file (45 texts), "n" its
// offset, "price" a float and "when" a date a minute apart per document.
// All documents match; one thread. Not a test: prints figures only.

const korvane = require('../..');
const wordnet = require('../../examples/wordnet');

const NUM_DOCS = 1_000_000;

function buildIndex(synsets, numDocs) {
  const schema = new korvane.SchemaBuilder()
    .addTextField('tag', { fast: true, tokenizerName: 'raw' })
    .addUnsignedField('n', { fast: true })
    .addFloatField('price', { fast: true })
    .addDateField('when', { fast: true })
    .build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(2_000_000_000, 1);
  const start = Date.UTC(2020, 0, 1);
  for (let i = 0; i < numDocs; i++) {
    const synset = synsets[i % synsets.length];
    writer.addJson(JSON.stringify({
      tag: synset.lexicalFile,
      n: synset.offset,
      price: (synset.offset % 10000) / 100,
      when: new Date(start + i * 60000).toISOString(),
    }));
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

// Median of `runs` calls, in milliseconds.
function timeCalls(searcher, query, request, runs) {
  const text = JSON.stringify(request);
  searcher.aggregate(query, text);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    searcher.aggregate(query, text);
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

function main() {
  if (!wordnet.corpusPresent()) {
    console.log('WordNet glosses not found (install wordnet-base)');
    return;
  }
  const synsets = wordnet.readSynsets();
  const index = buildIndex(synsets, NUM_DOCS);
  const searcher = index.searcher();
  const query = korvane.Query.allQuery();
  const cases = [
    ['terms on tag', { a: { terms: { field: 'tag' } } }, 200],
    ['histogram on n', { a: { histogram: { field: 'n', interval: 100000 } } }, 200],
    ['stats on n', { a: { stats: { field: 'n' } } }, 500],
    ['cardinality on n', { a: { cardinality: { field: 'n' } } }, 50],
    ['cardinality on tag', { a: { cardinality: { field: 'tag' } } }, 50],
  ];
  console.log(`aggregations over ${searcher.numDocs} documents in ${searcher.numSegments} segment(s), one thread`);
  for (const [name, request, target] of cases) {
    const ms = timeCalls(searcher, query, request, 30);
    const rate = searcher.numDocs / ms / 1000;
    console.log(`  ${name.padEnd(20)} ${ms.toFixed(2).padStart(8)} ms  ${rate.toFixed(0).padStart(5)} M docs/s  (target ${target})`);
  }
  // The cost of the call itself: the same requests over a one-document index.
  const tiny = buildIndex(synsets, 1);
  const tinySearcher = tiny.searcher();
  for (const [name, request] of cases) {
    const us = timeCalls(tinySearcher, query, request, 2000) * 1000;
    console.log(`  call with ${name.padEnd(20)} over one document: ${us.toFixed(1)} us (target under 50)`);
  }
}

main();
