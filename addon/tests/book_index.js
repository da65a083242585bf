'use strict';

// Small schemas and indexes the tests of Index, IndexWriter, Searcher and
// Query share.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const korvane = require('../..');

function bookSchema() {
  return new korvane.SchemaBuilder()
    .addTextField('title', { stored: true })
    .addTextField('body')
    .addUnsignedField('year', { stored: true, indexed: true, fast: true })
    .build();
}

function book(title, body, year) {
  const doc = new korvane.Document();
  doc.addText('title', title);
  doc.addText('body', body);
  doc.addUnsigned('year', year);
  return doc;
}

const BOOKS = [
  ['The Old Man and the Sea', 'an old fisherman and a great fish at sea', 1952],
  ['Moby Dick', 'a whale, a captain and the sea', 1851],
  ['Dune', 'a desert planet and its spice', 1965],
  ['The Sea Wolf', 'a brutal captain of a sealing ship at sea', 1904],
  ['Solaris', 'a living ocean on a distant planet', 1961],
];

// An in-memory index holding BOOKS in one commit, with a manual reader so
// that searches see exactly what the test reloaded.
function bookIndex() {
  const index = new korvane.Index(bookSchema());
  index.configReader('manual');
  const writer = index.writer(50_000_000, 1);
  for (const [title, body, year] of BOOKS) writer.addDocument(book(title, body, year));
  writer.commit();
  writer.waitMergingThreads();
  index.reload();
  return index;
}

// A fresh empty directory, removed when the process ends.
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-test-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Matches a thrown error by code and exact message, or message pattern.
function failure(code, message) {
  return (err) => {
    if (code !== undefined && err.code !== code) return false;
    if (message === undefined) return true;
    if (message instanceof RegExp) return message.test(err.message);
    return err.message === message;
  };
}

module.exports = { korvane, bookSchema, book, BOOKS, bookIndex, tempDir, failure };
