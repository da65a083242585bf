'use strict';

// Nothing of korvane's stays in the host process once a writer, then its
// index, are gone: no thread and no mapping advised for huge pages (which
// only korvane's large tables and arenas ask for). Measured in a child
// process of its own, where garbage collection can be forced and no other
// test runs threads.

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const child = `
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const korvane = require(${JSON.stringify(path.join(__dirname, '..', '..'))});

function view() {
  const threads = new Map();
  for (const tid of fs.readdirSync('/proc/self/task')) {
    try {
      threads.set(tid, fs.readFileSync('/proc/self/task/' + tid + '/comm', 'utf8').trim());
    } catch {
      // Ended meanwhile.
    }
  }
  const hugePageMappings = fs.readFileSync('/proc/self/smaps', 'utf8').split('\\n')
    .filter((line) => line.startsWith('VmFlags:') && (line + ' ').includes(' hg ')).length;
  return { threads, hugePageMappings };
}

function newThreads(before) {
  return [...view().threads].filter(([tid]) => !before.threads.has(tid)).map(([, name]) => name);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Finalizers run after the collection, on later turns of the event loop; a
// joined thread may stay listed a moment.
async function settle(until) {
  for (let i = 0; i < 100; i++) {
    global.gc();
    await sleep(10);
    if (i >= 5 && until()) return;
  }
}

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-runtime-'));
  await settle(() => true);
  const before = view();
  const result = {};
  let index = new korvane.Index(new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('year', { stored: true, indexed: true, fast: true })
    .build(), dir);
  (() => {
    const writer = index.writer(4 * 20_000_000, 4);
    for (let commit = 0; commit < 2; commit++) {
      for (let i = 0; i < 30_000; i++) {
        const doc = new korvane.Document();
        doc.addText('title', 'title ' + (i % 3000));
        doc.addText('body', 'word' + (i % 5000) + ' some common body text ' + i);
        doc.addUnsigned('year', 1900 + (i % 100));
        writer.addDocument(doc);
      }
      writer.commit();
    }
    result.during = { threads: newThreads(before).length, hugePageMappings: view().hugePageMappings };
    writer.waitMergingThreads();
    index.reload();
    result.numDocs = index.searcher().numDocs;
  })();
  // The index may keep its meta-file watcher.
  const ofWriter = () => newThreads(before).filter((name) => name !== 'thread-korvane-');
  await settle(() => ofWriter().length === 0);
  result.afterWriter = { threads: ofWriter(), hugePageMappings: view().hugePageMappings };
  index = null;
  await settle(() => newThreads(before).length === 0);
  result.afterIndex = { threads: newThreads(before), hugePageMappings: view().hugePageMappings };
  result.before = { hugePageMappings: before.hugePageMappings };
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(JSON.stringify(result));
})();
`;

test('no thread or huge-page mapping outlives the writer, then the index', () => {
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', child], { encoding: 'utf8', timeout: 120_000 });
  assert.strictEqual(run.status, 0, run.stderr);
  const result = JSON.parse(run.stdout);
  assert.strictEqual(result.numDocs, 60_000);
  assert.ok(result.during.threads > 0, 'the writer ran threads');
  assert.deepStrictEqual(result.afterWriter.threads, []);
  assert.strictEqual(result.afterWriter.hugePageMappings, result.before.hugePageMappings);
  assert.deepStrictEqual(result.afterIndex.threads, []);
  assert.strictEqual(result.afterIndex.hugePageMappings, result.before.hugePageMappings);
});
