'use strict';

// A process may exit while a writer it never dropped still merges: exit's
// static destructors then run beside the merge's threads, which must find
// every constant they read still there.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const childCode = `
const korvane = require(process.argv[1]);
const schema = new korvane.SchemaBuilder()
  .addTextField('title', { stored: true })
  .addTextField('body')
  .addUnsignedField('rank', { fast: true })
  .build();
const index = new korvane.Index(schema, process.argv[2]);
// Eight workers leave eight segments at the commit, which starts a merge.
const writer = index.writer(128_000_000, 8);
for (let i = 0; i < 40000; i++) {
  const doc = new korvane.Document();
  doc.addText('title', 'title ' + (i % 997));
  doc.addText('body', 'word' + (i % 5003) + ' body text ' + (i % 89) + ' more words ' + i);
  doc.addUnsigned('rank', i);
  writer.addDocument(doc);
}
writer.commit();
process.exit(0);
`;

test('a process exits cleanly while its writer merges', () => {
  const root = path.join(__dirname, '..', '..');
  for (let run = 0; run < 8; run++) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-exit-'));
    try {
      const child = spawnSync(process.execPath, ['-e', childCode, root, dir], { encoding: 'utf8' });
      assert.strictEqual(child.signal, null, `run ${run} ended by ${child.signal}: ${child.stderr}`);
      assert.strictEqual(child.status, 0, `run ${run}: ${child.stderr}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
    }
  }
});
