'use strict';

// Snippets and analysis through the JavaScript layer, over the WordNet
// glosses. Not a test: prints figures only.

const korvane = require('../..');
const wordnet = require('../../examples/wordnet');

const { Query, Occur, SnippetGenerator, TextAnalyzerBuilder, TokenizerStatic, FilterStatic } = korvane;

// Glosses joined until the text reaches `bytes`.
function englishText(synsets, bytes, from = 0) {
  const parts = [];
  let size = 0;
  for (let i = from; size < bytes; i = (i + 1) % synsets.length) {
    parts.push(synsets[i].body);
    size += Buffer.byteLength(synsets[i].body) + 1;
  }
  return parts.join(' ').slice(0, bytes);
}

// Time per call in microseconds over `rounds` rounds of `calls`: the
// median round, and the best, which a busy machine disturbs least.
function timesPerCall(calls, rounds, body) {
  const times = [];
  for (let round = 0; round < rounds; ++round) {
    const startedAt = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) body(i);
    times.push(Number(process.hrtime.bigint() - startedAt) / 1e3 / calls);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], best: times[0] };
}

function snippetBench(synsets) {
  const schema = new korvane.SchemaBuilder().addTextField('body', { stored: true }).build();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  const writer = index.writer(1_000_000_000, 1);
  const documents = [];
  for (let i = 0; i < 2000; ++i) {
    const doc = new korvane.Document();
    doc.addText('body', englishText(synsets, 1024, i * 37));
    writer.addDocument(doc);
    documents.push(doc);
  }
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  const query = Query.booleanQuery(['water', 'plant', 'small'].map((word) => ({
    occur: Occur.Should, query: Query.termQuery(schema, 'body', word),
  })));
  const generator = SnippetGenerator.create(index.searcher(), query, schema, 'body');
  let sink = 0;
  const snippetOnly = timesPerCall(documents.length, 15, (i) => {
    sink += generator.snippetFromDoc(documents[i]).highlighted().length;
  });
  const withHtml = timesPerCall(documents.length, 15, (i) => {
    sink += generator.snippetFromDoc(documents[i]).toHtml().length;
  });
  console.log(`snippet of a 1 KB document: ${snippetOnly.median.toFixed(1)} µs median, ${snippetOnly.best.toFixed(1)} best` +
    ` (snippetFromDoc + highlighted); ${withHtml.median.toFixed(1)} µs median, ${withHtml.best.toFixed(1)} best` +
    ' (snippetFromDoc + toHtml); target < 30 µs');
  return sink;
}

function analyzeBench(synsets) {
  const analyzer = new TextAnalyzerBuilder(TokenizerStatic.simple())
    .filter(FilterStatic.lowercase())
    .filter(FilterStatic.stemmer('english'))
    .build();
  const text = englishText(synsets, 100 * 1024);
  const bytes = Buffer.byteLength(text);
  let tokens = 0;
  const micros = timesPerCall(10, 31, () => { tokens = analyzer.analyze(text).length; });
  console.log(`analyze of ${(bytes / 1024).toFixed(0)} KB of English (${tokens} tokens),` +
    ` simple + lowercase + english stemmer: ${(bytes / micros.median).toFixed(1)} MB/s median,` +
    ` ${(bytes / micros.best).toFixed(1)} MB/s best; target >= 25 MB/s`);
}

function main() {
  if (!wordnet.corpusPresent()) {
    console.log('analysis bench: the WordNet corpus is missing; run scripts/setup.sh');
    return;
  }
  const synsets = wordnet.readSynsets();
  snippetBench(synsets);
  analyzeBench(synsets);
}

main();
