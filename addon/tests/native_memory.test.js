'use strict';

// Objects report the native memory they hold to V8, so that dropped writers
// (threads and arenas) are collected as fast as a program makes new ones.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { setImmediate: nextTurn } = require('node:timers/promises');

const { korvane } = require('./book_index');

const threads = () => fs.readdirSync('/proc/self/task').length;

test('writers dropped in a loop do not pile up their threads', async () => {
  const schema = new korvane.SchemaBuilder().addTextField('title', { stored: true }).build();
  const before = threads();
  let most = 0;
  for (let i = 0; i < 400; ++i) {
    new korvane.Index(schema).writer(15_000_000, 1);
    most = Math.max(most, threads());
    await nextTurn();
  }
  // About seven threads each: without collection 400 writers hold 2,800.
  assert.ok(most - before < 300, `${most - before} threads above the start`);
});
