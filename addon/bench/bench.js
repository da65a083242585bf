'use strict';

// Throughput and call costs through the JavaScript layer, over the WordNet
// glosses the demo uses. Not a test: prints figures only, each beside its
// target and, where the engine benchmark measured the same work (its JSON
// reports named by KORVANE_ENGINE_BENCH_JSON, as scripts/bench.sh runs it),
// the engine's own figure.
//
// Each section is one function of the list at the bottom.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

const korvane = require('../..');
const wordnet = require('../../examples/wordnet');

// A full collection just before each timed window: V8 otherwise finishes
// marking what the benchmark built beforehand (the corpus, prepared texts)
// inside the first window that allocates, tens of milliseconds that belong
// to none of the work measured.
v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');

function percentile(sorted, fraction) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

// Indexing windows run this many times; their median is the figure. One
// window is a fraction of a second, which a shared machine can easily spoil.
const kWindowRounds = 5;

function median(values) {
  return percentile([...values].sort((a, b) => a - b), 0.5);
}

function seconds(startedAt) {
  return Number(process.hrtime.bigint() - startedAt) / 1e9;
}

// The best of a few rounds of `calls` calls, in microseconds per call: the
// machine is shared, so the least disturbed round tells the cost.
function microsPerCall(calls, body, rounds = 7) {
  for (let i = 0; i < Math.min(calls, 1000); i++) body();
  let best = Infinity;
  for (let round = 0; round < rounds; round++) {
    const startedAt = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) body();
    best = Math.min(best, (seconds(startedAt) * 1e6) / calls);
  }
  return best;
}

// The engine benchmark's figures by benchmark name, from the files given
// (separated as in PATH). A benchmark repeated from the command line gives
// its fastest repetition, as microsPerCall keeps its fastest round, so that
// the two sides of a subtraction are measured alike; one that aggregates
// its own repetitions gives their median.
function engineFigures() {
  const files = (process.env.KORVANE_ENGINE_BENCH_JSON || '').split(path.delimiter).filter((f) => f !== '');
  const medians = new Map();
  const fastest = new Map();
  for (const file of files) {
    if (!fs.existsSync(file)) continue;
    for (const run of JSON.parse(fs.readFileSync(file, 'utf8')).benchmarks) {
      const name = run.run_name || run.name;
      if (run.run_type === 'aggregate') {
        if (run.aggregate_name === 'median') medians.set(name, run);
        continue;
      }
      const kept = fastest.get(name);
      if (kept === undefined || run.real_time < kept.real_time) fastest.set(name, run);
    }
  }
  return new Map([...medians, ...fastest]);
}

const engine = engineFigures();

// Microseconds per iteration of the named engine benchmark, or null.
function engineMicros(name) {
  const run = engine.get(name);
  if (!run) return null;
  const perUnit = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[run.time_unit];
  return run.real_time * perUnit;
}

function engineText(figure, unit) {
  return figure === null ? 'engine: -' : `engine: ${figure.toFixed(2)} ${unit}`;
}

function report(label, measured, unit, target, engineFigure = null) {
  console.log(`${label}: ${measured.toFixed(2)} ${unit} (${engineText(engineFigure, unit)}; target ${target})`);
}

function textBytes(synsets) {
  let bytes = 0;
  for (const synset of synsets) bytes += Buffer.byteLength(synset.title) + Buffer.byteLength(synset.body);
  return bytes;
}

// The folder of an index still open: its reader, reloading after the
// commit, may create the meta lock file while the folder is emptied, so a
// second pass removes that. A failure is reported, not fatal to the figures.
function removeDir(dir) {
  for (let pass = 1; ; pass++) {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
      return;
    } catch (err) {
      if (pass < 3) continue;
      console.log(`(could not remove ${dir}: ${err.code})`);
      return;
    }
  }
}

function freshDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-'));
}

function indexAll(index, synsets, heapSize, numThreads) {
  const writer = index.writer(heapSize, numThreads);
  collectGarbage();
  const startedAt = process.hrtime.bigint();
  for (const synset of synsets) writer.addDocument(wordnet.glossDocument(synset));
  writer.commit();
  writer.waitMergingThreads();
  return seconds(startedAt);
}

// kWindowRounds timings of `window` (seconds), each given a fresh folder.
function windowRounds(window) {
  const rounds = [];
  for (let round = 0; round < kWindowRounds; round++) {
    const dir = freshDir();
    try {
      rounds.push(window(dir));
    } finally {
      removeDir(dir);
    }
  }
  return rounds;
}

function roundsText(rounds) {
  return `median of ${rounds.length} rounds; rounds ${rounds.map((t) => t.toFixed(2)).join(', ')} s`;
}

// Indexing on disk through Document with the writer's defaults.
function indexingThroughDocument(synsets) {
  const bytes = textBytes(synsets);
  const rounds = windowRounds((dir) => indexAll(new korvane.Index(wordnet.glossSchema(), dir), synsets));
  const took = median(rounds);
  // The engine's window of the same work: adds, commit and merges waited for.
  const engineRun = engine.get('BM_IndexingThroughDocument/iterations:1/repeats:5/real_time');
  const engineRate = engineRun ? engineRun.bytes_per_second / 1e6 : null;
  console.log(`indexing through Document: ${synsets.length} documents, ${(bytes / 1e6).toFixed(1)} MB of text in` +
    ` ${took.toFixed(3)} s (${roundsText(rounds)}),` +
    ` ${((took * 1e6) / synsets.length).toFixed(2)} us per document`);
  report('indexing through Document, default threads', bytes / 1e6 / took, 'MB/s', '40 MB/s or more', engineRate);
}

// One segment in memory, as the engine's search benchmark builds it.
function searchIndex(synsets) {
  const schema = wordnet.glossSchema();
  const index = new korvane.Index(schema);
  index.configReader('manual');
  indexAll(index, synsets, 1_000_000_000, 1);
  index.reload();
  return { schema, searcher: index.searcher() };
}

// The cost of single calls across the boundary.
function boundaryCalls(synsets) {
  const { schema, searcher } = searchIndex(synsets);
  console.log(`${searcher.numDocs} documents in ${searcher.numSegments} segment(s)`);
  // A term of 109 matches, as in the engine's top-N benchmark.
  const word = 'violet';
  const query = korvane.Query.termQuery(schema, 'body', word);
  const perLimit = new Map();
  for (const limit of [1, 10, 100]) {
    const took = microsPerCall(3000, () => searcher.search(query, limit));
    perLimit.set(limit, took);
    const engineTook = engineMicros(`BM_TermTopN/${limit}`);
    console.log(`search "${word}" (doc freq ${searcher.docFreq('body', word)}), limit ${limit}: ${took.toFixed(2)} us` +
      ` (${engineText(engineTook, 'us')})`);
  }
  const perHit = (perLimit.get(100) - perLimit.get(1)) / 99;
  report('search, cost per returned hit', perHit, 'us', 'at most 0.25 us');
  const engineOne = engineMicros('BM_TermTopN/1');
  if (engineOne !== null) report('search, fixed cost beyond the engine', perLimit.get(1) - perHit - engineOne, 'us', 'at most 2 us');
  const none = korvane.Query.termQuery(schema, 'body', 'qqqxyzzy');
  report('search with no match', microsPerCall(20000, () => searcher.search(none, 10)), 'us', 'under 1.5 us');
  report('Query.termQuery', microsPerCall(20000, () => korvane.Query.termQuery(schema, 'body', word)), 'us', 'under 0.5 us');
  const title = 'violet';
  const body = synsets[0].body;
  report('new Document() and two addText', microsPerCall(20000, () => {
    const doc = new korvane.Document();
    doc.addText('title', title);
    doc.addText('body', body);
  }), 'us', 'under 0.8 us');
  const address = searcher.search(query, 1).hits[0].docAddress;
  report('searcher.doc of one hit', microsPerCall(20000, () => searcher.doc(address)), 'us', 'under 2 us',
    engineMicros('BM_StoreGetCached') === null ? null : engineMicros('BM_StoreGetCached'));
  // The engine's search benchmark's terms: rare, medium, frequent.
  for (const term of ['zebra', 'water', 'the']) {
    const termQuery = korvane.Query.termQuery(schema, 'body', term, 'freq');
    for (const count of [false, true]) {
      const latencies = [];
      for (let i = 0; i < 300; i++) searcher.search(termQuery, 10, count);
      for (let i = 0; i < 3000; i++) {
        const at = process.hrtime.bigint();
        searcher.search(termQuery, 10, count);
        latencies.push(Number(process.hrtime.bigint() - at) / 1e3);
      }
      latencies.sort((a, b) => a - b);
      console.log(`term query "${term}" (doc freq ${searcher.docFreq('body', term)}), top 10${count ? ' with count' : ''}:` +
        ` median ${percentile(latencies, 0.5).toFixed(1)} us, p90 ${percentile(latencies, 0.9).toFixed(1)} us`);
    }
  }
}

// SQLite FTS5 through better-sqlite3 (addon/bench's own dependency, which
// scripts/bench.sh installs), or null when it is not there.
function loadSqlite() {
  try {
    return require('better-sqlite3');
  } catch {
    return null;
  }
}

function fts5Seconds(Database, synsets) {
  const db = new Database(':memory:');
  try {
    db.exec('CREATE VIRTUAL TABLE glosses USING fts5(title, body)');
    const insert = db.prepare('INSERT INTO glosses (title, body) VALUES (?, ?)');
    collectGarbage();
    const startedAt = process.hrtime.bigint();
    db.transaction(() => {
      for (const synset of synsets) insert.run(synset.title, synset.body);
    })();
    return seconds(startedAt);
  } finally {
    db.close();
  }
}

function glossesSchema() {
  return new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addUnsignedField('offset', { stored: true, indexed: true, fast: true })
    .build();
}

// A gloss as the JSON text addJson takes: title, body and offset.
function glossJson(synset) {
  return JSON.stringify({ title: synset.title, body: synset.body, offset: synset.offset });
}

// Adds and commit on disk with the writer's defaults; `add` adds one synset.
function glossesSeconds(synsets, prepare, add) {
  const dir = freshDir();
  try {
    const index = new korvane.Index(glossesSchema(), dir);
    const items = prepare(synsets);
    const writer = index.writer();
    collectGarbage();
    const startedAt = process.hrtime.bigint();
    for (const item of items) add(writer, item);
    writer.commit();
    const took = seconds(startedAt);
    writer.waitMergingThreads();
    return took;
  } finally {
    removeDir(dir);
  }
}

// The glosses, title and body plus a u64 fast field, against SQLite FTS5
// inserting the same two texts in one transaction in this process. The
// three windows take turns, round after round, so that a disturbed stretch
// of the machine falls on all of them alike.
function glossesAgainstFts5(synsets) {
  const Database = loadSqlite();
  const document = [];
  const json = [];
  const sqlite = [];
  for (let round = 0; round < kWindowRounds; round++) {
    document.push(glossesSeconds(synsets, (all) => all, (writer, synset) => {
      const doc = new korvane.Document();
      doc.addText('title', synset.title);
      doc.addText('body', synset.body);
      doc.addUnsigned('offset', synset.offset);
      writer.addDocument(doc);
    }));
    json.push(glossesSeconds(synsets,
      (all) => all.map(glossJson),
      (writer, text) => writer.addJson(text)));
    if (Database !== null) sqlite.push(fts5Seconds(Database, synsets));
  }
  const viaDocument = median(document);
  const viaJson = median(json);
  console.log(`glosses (${synsets.length}): Document path ${viaDocument.toFixed(3)} s, addJson path ${viaJson.toFixed(3)} s` +
    ` (medians of ${kWindowRounds} rounds)`);
  if (Database === null) {
    console.log('SQLite FTS5 yardstick: better-sqlite3 is not installed (scripts/bench.sh installs it)');
    return;
  }
  const fts5 = median(sqlite);
  console.log(`glosses (${synsets.length}): SQLite FTS5 ${fts5.toFixed(3)} s (median; rounds ${sqlite.map((t) => t.toFixed(2)).join(', ')} s)`);
  // The engine's figures: its own window for the same adds and commit
  // (BM_GlossesWindow), against this run's FTS5.
  const engineRatio = (json) => {
    const micros = engineMicros(`BM_GlossesWindow/json:${json}/iterations:1/repeats:9/real_time`);
    return micros === null ? null : fts5 / (micros / 1e6);
  };
  report('glosses, Document path against FTS5', fts5 / viaDocument, 'x', '3x or faster', engineRatio(0));
  report('glosses, addJson path against FTS5', fts5 / viaJson, 'x', '6x or faster', engineRatio(1));
}

// The parts of indexing through Document, each alone: building the
// documents without a writer, Facet.fromString, and the add loop of a
// default writer over documents built beforehand (commit apart).
function documentPath(synsets) {
  const build = wordnet.glossDocument;
  let startedAt = process.hrtime.bigint();
  for (const synset of synsets) build(synset);
  console.log(`building ${synsets.length} Documents without a writer: ${seconds(startedAt).toFixed(2)} s`);
  report('Facet.fromString', microsPerCall(synsets.length, () => korvane.Facet.fromString('/noun/artifact'), 3), 'us', '-');
  const dir = freshDir();
  try {
    const docs = synsets.map(build);
    const writer = new korvane.Index(wordnet.glossSchema(), dir).writer();
    collectGarbage();
    startedAt = process.hrtime.bigint();
    for (const doc of docs) writer.addDocument(doc);
    const adds = seconds(startedAt);
    startedAt = process.hrtime.bigint();
    writer.commit();
    const commit = seconds(startedAt);
    writer.waitMergingThreads();
    console.log(`add loop of built Documents: ${adds.toFixed(2)} s, commit ${commit.toFixed(2)} s`);
  } finally {
    removeDir(dir);
  }
}

// Dictionary entries as JSON text: a synset with its raw data record.
function dictionaryEntries(synsets, lines) {
  return synsets.map((synset, i) => JSON.stringify({
    title: synset.title,
    body: synset.body,
    lexicalFile: synset.lexicalFile,
    offset: synset.offset,
    record: lines[i],
  }));
}

function wordnetLines() {
  const lines = [];
  for (const part of ['noun', 'verb', 'adj', 'adv']) {
    const text = fs.readFileSync(path.join(wordnet.WORDNET_DIR, `data.${part}`), 'utf8');
    for (const line of text.split('\n')) if (wordnet.parseLine(line) !== null) lines.push(line);
  }
  return lines;
}

// addJson of dictionary entries on 8 threads.
function addJsonEightThreads(synsets) {
  const entries = dictionaryEntries(synsets, wordnetLines());
  let bytes = 0;
  for (const entry of entries) bytes += Buffer.byteLength(entry);
  const schema = new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addFacetField('lexicalFile')
    .addUnsignedField('offset', { stored: true, indexed: true, fast: true })
    .addTextField('record', { stored: true })
    .build();
  const rounds = windowRounds((dir) => {
    const writer = new korvane.Index(schema, dir).writer(1_000_000_000, 8);
    collectGarbage();
    const startedAt = process.hrtime.bigint();
    for (const entry of entries) writer.addJson(entry);
    writer.commit();
    const took = seconds(startedAt);
    writer.waitMergingThreads();
    return took;
  });
  const took = median(rounds);
  console.log(`addJson: ${entries.length} dictionary entries, ${(bytes / 1e6).toFixed(1)} MB of JSON in ${took.toFixed(2)} s` +
    ` (${roundsText(rounds)})`);
  report('addJson of dictionary entries, 8 threads', bytes / 1e6 / took, 'MB/s', '110 MB/s or more');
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
function dictionaryQueries(synsets) {
  const { Query, FieldType } = korvane;
  const { schema, searcher } = searchIndex(synsets);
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

// A commit of a few glosses at a time on disk, as a service committing
// each small change does: one writer with its defaults, three adds and a
// commit per round, merges left to run in the background.
function smallCommits(synsets) {
  const dir = freshDir();
  try {
    const index = new korvane.Index(glossesSchema(), dir);
    const writer = index.writer();
    const took = [];
    for (let round = 0; round < 200; round++) {
      for (let i = 0; i < 3; i++) {
        writer.addJson(glossJson(synsets[(round * 3 + i) % synsets.length]));
      }
      const startedAt = process.hrtime.bigint();
      writer.commit();
      took.push(seconds(startedAt) * 1e3);
    }
    writer.waitMergingThreads();
    took.sort((a, b) => a - b);
    console.log(`commit of 3 added glosses: median ${percentile(took, 0.5).toFixed(2)} ms, p90 ${percentile(took, 0.9).toFixed(2)} ms` +
      ` (${took.length} commits)`);
  } finally {
    removeDir(dir);
  }
}

const sections = [indexingThroughDocument, boundaryCalls, dictionaryQueries, glossesAgainstFts5, smallCommits,
  addJsonEightThreads, documentPath];

function main() {
  const synsets = wordnet.readSynsets();
  const only = process.argv[2];
  for (const section of sections) {
    if (only === undefined || section.name === only) section(synsets);
  }
}

main();
