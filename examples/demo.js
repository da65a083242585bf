'use strict';

// Indexes the glosses of WordNet into an index folder on disk, then runs a
// few searches and prints the best hits. A second run finds the index there
// and only searches.

const fs = require('node:fs');
const path = require('node:path');

const korvane = require('..');
const wordnet = require('./wordnet');

const indexDir = process.env.KORVANE_DEMO_INDEX || path.join(__dirname, '..', 'build', 'demo-index');

function openIndex(schema) {
  fs.mkdirSync(indexDir, { recursive: true });
  try {
    return new korvane.Index(schema, indexDir);
  } catch (err) {
    // An index left by an older demo with another schema: start afresh.
    if (!String(err.message).startsWith('Schema error')) throw err;
    console.log('the index there has another schema; recreating it');
    return new korvane.Index(schema, indexDir, false);
  }
}

function showProgress(done, total, startedAt) {
  const seconds = (process.hrtime.bigint() - startedAt) / 1_000_000n;
  const rate = seconds > 0n ? Math.round(Number(done) / (Number(seconds) / 1000)) : 0;
  const line = `  indexed ${String(done).padStart(6)} / ${total} synsets  (${rate} per second)`;
  if (process.stdout.isTTY) process.stdout.write(`\r${line}`);
  else console.log(line);
}

function indexCorpus(index) {
  const synsets = wordnet.readSynsets();
  console.log(`indexing ${synsets.length} WordNet synsets into ${indexDir}`);
  const startedAt = process.hrtime.bigint();
  const writer = index.writer();
  let bytes = 0;
  for (let i = 0; i < synsets.length; i++) {
    const synset = synsets[i];
    writer.addDocument(wordnet.glossDocument(synset));
    bytes += Buffer.byteLength(synset.title) + Buffer.byteLength(synset.body);
    if ((i + 1) % 20000 === 0) showProgress(i + 1, synsets.length, startedAt);
  }
  showProgress(synsets.length, synsets.length, startedAt);
  if (process.stdout.isTTY) process.stdout.write('\n');
  writer.commit();
  writer.waitMergingThreads();
  const ms = Number(process.hrtime.bigint() - startedAt) / 1e6;
  console.log(`committed in ${(ms / 1000).toFixed(1)} s (${(bytes / 1e6 / (ms / 1000)).toFixed(1)} MB/s of text)`);
  index.reload();
}

function timed(fn) {
  const startedAt = process.hrtime.bigint();
  const value = fn();
  return [value, Number(process.hrtime.bigint() - startedAt) / 1e6];
}

function printHits(searcher, result, key) {
  for (const hit of result.hits) {
    const doc = searcher.doc(hit.docAddress);
    const title = doc.getFirst('title');
    const body = String(doc.getFirst('body'));
    const gloss = body.length > 60 ? `${body.slice(0, 57)}...` : body;
    const value = key === 'score' ? hit.score.toFixed(3) : String(hit.order);
    console.log(`    ${value.padStart(8)}  ${title.padEnd(18)} ${gloss}`);
  }
}

function runSearches(index) {
  const schema = index.schema;
  const searcher = index.searcher();
  console.log(`searching ${searcher.numDocs} documents in ${searcher.numSegments} segment(s)`);
  const searches = [
    ['body:whale', korvane.Query.termQuery(schema, 'body', 'whale')],
    ['title:bank', korvane.Query.termQuery(schema, 'title', 'bank')],
    ['body:chess', korvane.Query.termQuery(schema, 'body', 'chess')],
    ['body:jazz, boosted x2', korvane.Query.boostQuery(korvane.Query.termQuery(schema, 'body', 'jazz'), 2.0)],
    ['body:"united states" (phrase)', korvane.Query.phraseQuery(schema, 'body', ['united', 'states'])],
    ['+body:jazz +body:musician -body:american', korvane.Query.booleanQuery([
      { occur: korvane.Occur.Must, query: korvane.Query.termQuery(schema, 'body', 'jazz') },
      { occur: korvane.Occur.Must, query: korvane.Query.termQuery(schema, 'body', 'musician') },
      { occur: korvane.Occur.MustNot, query: korvane.Query.termQuery(schema, 'body', 'american') },
    ])],
  ];
  for (const [label, query] of searches) {
    const [result, ms] = timed(() => searcher.search(query, 3));
    console.log(`\n  ${label}: ${result.count} matches in ${ms.toFixed(2)} ms`);
    printHits(searcher, result, 'score');
  }
  const animals = korvane.Query.termQuery(schema, 'lexicalFile', '/noun/animal');
  const [result, ms] = timed(() => searcher.search(animals, 3, true, 'offset', 0, korvane.Order.Asc));
  console.log(`\n  lexicalFile:/noun/animal, lowest offsets first: ${result.count} matches in ${ms.toFixed(2)} ms`);
  printHits(searcher, result, 'order');
  const [all, allMs] = timed(() => searcher.search(korvane.Query.allQuery(), 1));
  console.log(`\n  every document: ${all.count} matches in ${allMs.toFixed(2)} ms`);

  const typed = [
    ['fuzzy body:whael~1', korvane.Query.fuzzyTermQuery(schema, 'body', 'whael', 1)],
    ['regex title:/chess.*/', korvane.Query.regexQuery(schema, 'title', 'chess.*')],
  ];
  for (const [label, query] of typed) {
    const [result, ms] = timed(() => searcher.search(query, 3));
    console.log(`\n  ${label}: ${result.count} matches in ${ms.toFixed(2)} ms`);
    printHits(searcher, result, 'score');
  }
  runParsedSearch(index, searcher);
  runAggregation(index, searcher);
}

// A query in the query language, with the best hit's gloss cut to a snippet.
function runParsedSearch(index, searcher) {
  const text = 'title:jazz^2 OR body:"jazz musician" -body:american';
  const [query, parseMs] = timed(() => index.parseQuery(text, ['title', 'body']));
  const [result, ms] = timed(() => searcher.search(query, 3));
  console.log(`\n  parsed ${text}: ${result.count} matches in ${(parseMs + ms).toFixed(2)} ms`);
  printHits(searcher, result, 'score');
  if (result.hits.length > 0) {
    const snippets = korvane.SnippetGenerator.create(searcher, query, index.schema, 'body');
    const snippet = snippets.snippetFromDoc(searcher.doc(result.hits[0].docAddress));
    console.log(`    snippet of the best hit: ${snippet.toHtml()}`);
  }
}

// Statistics and buckets over the offset fast field of the animal glosses.
function runAggregation(index, searcher) {
  const animals = korvane.Query.termQuery(index.schema, 'lexicalFile', '/noun/animal');
  const request = {
    offsets: { stats: { field: 'offset' } },
    spread: { histogram: { field: 'offset', interval: 250000 } },
  };
  const [json, ms] = timed(() => searcher.aggregate(animals, JSON.stringify(request)));
  const result = JSON.parse(json);
  const stats = result.offsets;
  console.log(`\n  aggregation over lexicalFile:/noun/animal in ${ms.toFixed(2)} ms`);
  console.log(`    offset: count ${stats.count}, min ${stats.min}, max ${stats.max}, avg ${Math.round(stats.avg)}`);
  for (const bucket of result.spread.buckets) {
    console.log(`    offsets from ${String(bucket.key).padStart(8)}: ${bucket.doc_count} glosses`);
  }
}

function main() {
  if (!wordnet.corpusPresent()) {
    console.error(`WordNet data files missing in ${wordnet.WORDNET_DIR}: run "bash scripts/setup.sh" as root`);
    process.exit(1);
  }
  console.log(`korvane ${korvane.getVersion()}`);
  const index = openIndex(wordnet.glossSchema());
  if (index.searcher().numDocs === 0) {
    indexCorpus(index);
  } else {
    console.log(`reusing the index in ${indexDir}`);
  }
  runSearches(index);
}

main();
