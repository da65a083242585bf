'use strict';

// Each Node environment (the main thread's, every worker's) has the
// add-on's state of its own, and a worker's natives, buffers and writer
// threads end with it, even those it never dropped.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const korvane = require(path.join(__dirname, '..', '..'));

const workerCode = `
const { parentPort, workerData } = require('node:worker_threads');
const korvane = require(workerData.root);
const schema = new korvane.SchemaBuilder()
  .addTextField('title', { stored: true })
  .addTextField('body')
  .addUnsignedField('year', { stored: true, fast: true })
  .addIpAddrField('host', { stored: true })
  .build();
const index = new korvane.Index(schema);
// Left open on purpose: the environment's end drops it.
const writer = index.writer(30_000_000, 2);
for (let i = 0; i < 500; i++) {
  const doc = new korvane.Document();
  doc.addText('title', 'title ' + workerData.id + ' ' + i);
  doc.addText('body', 'word' + (i % 7) + ' body text');
  doc.addUnsigned('year', 1900 + i);
  // Not gathered: this makes the document's native.
  doc.addIpAddr('host', '::1');
  writer.addDocument(doc);
}
writer.commit();
index.reload();
const searcher = index.searcher();
const query = korvane.Query.termQuery(schema, 'body', 'word3');
const found = searcher.search(query, 5, true);
const stored = searcher.doc(found.hits[0].docAddress).toDict();
parentPort.postMessage({
  numDocs: searcher.numDocs,
  count: found.count,
  title: stored.title[0],
  fuzzy: searcher.search(korvane.Query.fuzzyTermQuery(schema, 'body', 'wrd3', 1), 1, true).count,
});
`;

function runWorker(id) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerCode, { eval: true, workerData: { root: path.join(__dirname, '..', '..'), id } });
    let message = null;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message) : reject(new Error('worker exit code ' + code))));
  });
}

const threads = () => fs.readdirSync('/proc/self/task').length;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('workers use the add-on side by side and leave no thread behind', async () => {
  const schema = new korvane.SchemaBuilder().addTextField('title', { stored: true }).build();
  const doc = new korvane.Document();
  doc.addText('title', 'made before the workers');
  const before = threads();
  for (const round of [[0, 1, 2], [3], [4, 5]]) {
    const results = await Promise.all(round.map(runWorker));
    for (const [at, result] of results.entries()) {
      assert.deepStrictEqual(result, { numDocs: 500, count: 71, title: result.title, fuzzy: 71 });
      assert.match(result.title, new RegExp('^title ' + round[at] + ' '));
    }
  }
  // A joined thread may stay listed a moment.
  for (let i = 0; i < 100 && threads() > before; i++) await sleep(10);
  assert.strictEqual(threads(), before);
  // The main environment's own natives are still known to it.
  const index = new korvane.Index(schema);
  const writer = index.writer(15_000_000, 1);
  writer.addDocument(doc);
  writer.commit();
  index.reload();
  assert.strictEqual(index.searcher().numDocs, 1);
});
