'use strict';

// Indexing and search throughput through the JavaScript layer, over the
// WordNet glosses the demo uses. Not a test: prints figures only.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const korvane = require('../..');
const wordnet = require('../../examples/wordnet');

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

function indexAll(index, synsets, heapSize, numThreads) {
  const writer = index.writer(heapSize, numThreads);
  const startedAt = process.hrtime.bigint();
  for (const synset of synsets) {
    const doc = new korvane.Document();
    doc.addText('title', synset.title);
    doc.addText('body', synset.body);
    doc.addFacet('lexicalFile', korvane.Facet.fromString(synset.lexicalFile));
    doc.addUnsigned('offset', synset.offset);
    writer.addDocument(doc);
  }
  writer.commit();
  writer.waitMergingThreads();
  return Number(process.hrtime.bigint() - startedAt) / 1e9;
}

// Median and p90 of a top-10 search, in microseconds.
function timeSearch(searcher, query, count, rounds) {
  const latencies = [];
  for (let i = 0; i < rounds / 10; i++) searcher.search(query, 10, count);
  for (let i = 0; i < rounds; i++) {
    const at = process.hrtime.bigint();
    searcher.search(query, 10, count);
    latencies.push(Number(process.hrtime.bigint() - at) / 1e3);
  }
  latencies.sort((a, b) => a - b);
  return `median ${percentile(latencies, 0.5).toFixed(1)} us, p90 ${percentile(latencies, 0.9).toFixed(1)} us`;
}

// Fuzzy, regex, fast-field range and more-like-this queries, top 10.
function dictionaryQueries(schema, searcher, synsets) {
  const { Query, FieldType } = korvane;
  for (const distance of [1, 2]) {
    console.log(`fuzzy "water" distance ${distance}: ${timeSearch(searcher, Query.fuzzyTermQuery(schema, 'body', 'water', distance), false, 1000)}`);
  }
  console.log(`regex "wat.*": ${timeSearch(searcher, Query.regexQuery(schema, 'body', 'wat.*'), false, 1000)}`);
  const offsets = synsets.map((synset) => synset.offset).sort((a, b) => a - b);
  const tenth = Query.rangeQuery(schema, 'offset', FieldType.U64, percentile(offsets, 0.4), percentile(offsets, 0.5), true, false);
  console.log(`fast-field range over a tenth, with count: ${timeSearch(searcher, tenth, true, 1000)}`);
  const target = searcher.search(Query.termQuery(schema, 'body', 'zebra'), 1).hits[0].docAddress;
  console.log(`more-like-this of one document: ${timeSearch(searcher, Query.moreLikeThisQuery(target, 5, undefined, 1), false, 1000)}`);
}

function main() {
  const synsets = wordnet.readSynsets();
  let bytes = 0;
  for (const synset of synsets) bytes += Buffer.byteLength(synset.title) + Buffer.byteLength(synset.body);
  const schema = new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addFacetField('lexicalFile')
    .addUnsignedField('offset', { stored: true, indexed: true, fast: true })
    .build();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-'));
  try {
    // Indexing on disk with the writer's defaults.
    const seconds = indexAll(new korvane.Index(schema, dir), synsets);
    console.log(`indexing: ${synsets.length} documents, ${(bytes / 1e6).toFixed(1)} MB of text in ${seconds.toFixed(2)} s:` +
      ` ${(bytes / 1e6 / seconds).toFixed(1)} MB/s`);

    // Searching one segment in memory, as the engine's search benchmark does.
    const index = new korvane.Index(schema);
    index.configReader('manual');
    indexAll(index, synsets, 1_000_000_000, 1);
    index.reload();
    const searcher = index.searcher();
    console.log(`${searcher.numDocs} documents in ${searcher.numSegments} segment(s)`);
    // The terms of the engine's search benchmark: rare, medium, frequent.
    for (const word of ['zebra', 'water', 'the']) {
      const query = korvane.Query.termQuery(schema, 'body', word, 'freq');
      for (const count of [false, true]) {
        const latencies = [];
        for (let i = 0; i < 300; i++) searcher.search(query, 10, count);
        for (let i = 0; i < 3000; i++) {
          const at = process.hrtime.bigint();
          searcher.search(query, 10, count);
          latencies.push(Number(process.hrtime.bigint() - at) / 1e3);
        }
        latencies.sort((a, b) => a - b);
        console.log(`term query "${word}" (doc freq ${searcher.docFreq('body', word)}), top 10${count ? ' with count' : ''}:` +
          ` median ${percentile(latencies, 0.5).toFixed(1)} us, p90 ${percentile(latencies, 0.9).toFixed(1)} us`);
      }
    }
    dictionaryQueries(schema, searcher, synsets);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
