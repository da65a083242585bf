'use strict';

// Reads the synsets of WordNet's data files (Debian's wordnet-base puts them
// in /usr/share/wordnet): one record per synset with its first lemma, its
// gloss and the lexical file it was sorted into.

const fs = require('node:fs');
const path = require('node:path');

const WORDNET_DIR = '/usr/share/wordnet';
const PARTS = ['noun', 'verb', 'adj', 'adv'];

// The lexical files by number; data files only carry the number.
const LEXICAL_FILES = [
  'adj.all', 'adj.pert', 'adv.all', 'noun.Tops', 'noun.act', 'noun.animal', 'noun.artifact',
  'noun.attribute', 'noun.body', 'noun.cognition', 'noun.communication', 'noun.event', 'noun.feeling',
  'noun.food', 'noun.group', 'noun.location', 'noun.motive', 'noun.object', 'noun.person',
  'noun.phenomenon', 'noun.plant', 'noun.possession', 'noun.process', 'noun.quantity', 'noun.relation',
  'noun.shape', 'noun.state', 'noun.substance', 'noun.time', 'verb.body', 'verb.change', 'verb.cognition',
  'verb.communication', 'verb.competition', 'verb.consumption', 'verb.contact', 'verb.creation',
  'verb.emotion', 'verb.motion', 'verb.perception', 'verb.possession', 'verb.social', 'verb.stative',
  'verb.weather', 'adj.ppl',
];

function corpusPresent(dir = WORDNET_DIR) {
  return PARTS.every((part) => fs.existsSync(path.join(dir, `data.${part}`)));
}

// One data line: "offset lex_filenum ss_type w_cnt word lex_id ... | gloss".
// Lines starting with a blank are the licence header.
function parseLine(line) {
  if (line.length === 0 || line[0] === ' ') return null;
  const bar = line.indexOf(' | ');
  if (bar < 0) return null;
  const fields = line.slice(0, bar).split(' ');
  if (fields.length < 5) return null;
  const lexicalFile = LEXICAL_FILES[Number.parseInt(fields[1], 10)];
  if (lexicalFile === undefined) return null;
  // Adjective lemmas may carry a syntactic marker such as "(a)" or "(p)".
  const title = fields[4].replace(/\([a-z]+\)$/, '').replace(/_/g, ' ');
  const [kind, name] = lexicalFile.split('.', 2);
  return {
    offset: Number.parseInt(fields[0], 10),
    title,
    body: line.slice(bar + 3).trimEnd(),
    lexicalFile: `/${kind}/${name}`,
  };
}

// Every synset of the four parts of speech, nouns first.
function readSynsets(dir = WORDNET_DIR) {
  const synsets = [];
  for (const part of PARTS) {
    const text = fs.readFileSync(path.join(dir, `data.${part}`), 'utf8');
    for (const line of text.split('\n')) {
      const synset = parseLine(line);
      if (synset !== null) synsets.push(synset);
    }
  }
  return synsets;
}

// The add-on, loaded on first use: reading the corpus needs no build.
let korvane;
function addon() {
  if (korvane === undefined) korvane = require('..');
  return korvane;
}

// The schema the demo and the benchmarks index synsets under: the first
// lemma as a stored title, the gloss as a stored body, the lexical file as
// a facet and the offset as a stored, indexed fast field.
function glossSchema() {
  return new (addon().SchemaBuilder)()
    .addTextField('title', { stored: true })
    .addTextField('body', { stored: true })
    .addFacetField('lexicalFile')
    .addUnsignedField('offset', { stored: true, indexed: true, fast: true })
    .build();
}

// The Document of a synset under glossSchema.
function glossDocument(synset) {
  const { Document, Facet } = addon();
  const doc = new Document();
  doc.addText('title', synset.title);
  doc.addText('body', synset.body);
  doc.addFacet('lexicalFile', Facet.fromString(synset.lexicalFile));
  doc.addUnsigned('offset', synset.offset);
  return doc;
}

module.exports = { WORDNET_DIR, corpusPresent, readSynsets, parseLine, glossSchema, glossDocument };
