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

function main() {
  const synsets = wordnet.readSynsets();
  const schema = new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addFacetField('lexicalFile')
    .addUnsignedField('offset', { stored: true, indexed: true, fast: true })
    .build();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-'));
  try {
    const index = new korvane.Index(schema, dir);
    const writer = index.writer();
    let bytes = 0;
    const startedAt = process.hrtime.bigint();
    for (const synset of synsets) {
      const doc = new korvane.Document();
      doc.addText('title', synset.title);
      doc.addText('body', synset.body);
      doc.addFacet('lexicalFile', korvane.Facet.fromString(synset.lexicalFile));
      doc.addUnsigned('offset', synset.offset);
      writer.addDocument(doc);
      bytes += Buffer.byteLength(synset.title) + Buffer.byteLength(synset.body);
    }
    writer.commit();
    writer.waitMergingThreads();
    const seconds = Number(process.hrtime.bigint() - startedAt) / 1e9;
    console.log(`indexing: ${synsets.length} documents, ${(bytes / 1e6).toFixed(1)} MB of text in ${seconds.toFixed(2)} s:` +
      ` ${(bytes / 1e6 / seconds).toFixed(1)} MB/s`);

    index.reload();
    const searcher = index.searcher();
    // Words of the glosses, most of them frequent, some rare.
    const words = [];
    for (let i = 0; i < synsets.length && words.length < 2000; i += 53) {
      const word = synsets[i].body.toLowerCase().split(/[^a-z]+/).find((w) => w.length > 3);
      if (word) words.push(word);
    }
    const queries = words.map((word) => korvane.Query.termQuery(schema, 'body', word));
    for (const query of queries.slice(0, 200)) searcher.search(query, 10);
    const latencies = [];
    for (let round = 0; round < 5; round++) {
      for (const query of queries) {
        const at = process.hrtime.bigint();
        searcher.search(query, 10);
        latencies.push(Number(process.hrtime.bigint() - at) / 1e3);
      }
    }
    latencies.sort((a, b) => a - b);
    console.log(`term query, top 10 with count, ${latencies.length} searches:` +
      ` median ${percentile(latencies, 0.5).toFixed(1)} us, p90 ${percentile(latencies, 0.9).toFixed(1)} us`);

    const all = korvane.Query.allQuery();
    const overhead = [];
    for (let i = 0; i < 2000; i++) {
      const at = process.hrtime.bigint();
      searcher.search(all, 1, false);
      overhead.push(Number(process.hrtime.bigint() - at) / 1e3);
    }
    overhead.sort((a, b) => a - b);
    console.log(`all query, top 1 without count: median ${percentile(overhead, 0.5).toFixed(1)} us`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
