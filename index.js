'use strict';

const path = require('path');

// The add-on is built by CMake into build/release (see scripts/build.sh).
const candidates = [
  process.env.KORVANE_ADDON_PATH,
  path.join(__dirname, 'build', 'release', 'korvane.node'),
].filter(Boolean);

let addon = null;
let lastError = null;
for (const candidate of candidates) {
  try {
    addon = require(candidate);
    break;
  } catch (err) {
    lastError = err;
  }
}
if (addon === null) {
  throw new Error(`korvane: could not load the native add-on (run "npm test" or "bash scripts/build.sh" first): ${lastError && lastError.message}`);
}

// Document and Facet live here rather than in the add-on: a native object
// per instance costs a wrap, a weak reference and a finalizer, several times
// what filling a document costs. A Document gathers the values of its common
// adding methods in a plain array and hands them to the writer in one call;
// a Facet made from its text holds the text. Either makes its native object
// (the add-on's class, never handed out) only when a method needs it, and
// every argument the quick paths do not know to be valid goes to the native
// method, so that each failure is the native one.
const NativeDocument = addon.Document;
const NativeFacet = addon.Facet;
const {
  appendGathered, newGathered, bindWriter, facetOfText, docAt, moveDocument, moveFacet, storedRead, thawStored,
} = addon.DocumentHelpers;
delete addon.DocumentHelpers;
const nativeDocument = NativeDocument.prototype;
const nativeFacet = NativeFacet.prototype;
const nativeGetter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const nativeIsEmpty = nativeGetter(nativeDocument, 'isEmpty');
const nativeNumFields = nativeGetter(nativeDocument, 'numFields');
const nativeIsRoot = nativeGetter(nativeFacet, 'isRoot');

// Kinds of gathered values, as the add-on reads them (GatheredKind).
const TEXT = 0;
const UNSIGNED = 1;
const INTEGER = 2;
const FLOAT = 3;
const BOOLEAN = 4;
const DATE = 5;
const FACET = 6;
// Three entries per value; past this many a document hands them over.
const MAX_GATHERED = 3 * 32;
// The reading methods storedRead runs (StoredRead).
const GET_FIRST = 0;
const GET_ALL = 1;
const TO_DICT = 2;
const TO_STRING = 3;
const IS_EMPTY = 4;
const NUM_FIELDS = 5;
// Milliseconds whose whole seconds the engine's date holds (nanoseconds in
// 64 bits), kept well inside the bound.
const DATE_MILLIS_LIMIT = 9e12;

// Set while the module makes a Facet itself (it has no constructor).
let constructing = false;
// The instance the last Document or Facet constructor made.
let made;

function genericFailure(message) {
  const error = new Error(message);
  error.code = 'GenericFailure';
  return error;
}

// The instance of a static factory called on `constructor` (the class, a
// subclass or anything at all), made as the add-on made it, holding
// `native`: `adopt` takes the new object as the class's own.
function factoryInstance(constructor, method, native, adopt) {
  if (typeof constructor !== 'function') throw genericFailure(`Failed to create instance of class \`${method}\``);
  made = undefined;
  constructing = true;
  let instance;
  try {
    instance = new constructor();
  } finally {
    constructing = false;
  }
  return adopt(instance, native, method);
}

// Helpers that reach the classes' private state, set by their static blocks.
let isDocument;
let add;
let documentTarget;
let gatheredAlone;
let reading;
let storedDocumentOf;
let documentOf;
let adoptDocument;
let facetText;
let facetTarget;
let newFacet;
let facetInstance;

// The native addFacet, given a Facet's native facet.
function nativeAddFacet(fieldName, value) {
  return nativeDocument.addFacet.call(this, fieldName, facetTarget(value));
}

class Document {
  // Values not yet in the native document, three entries each: kind, name, value.
  #gathered = [];
  // The native document, once made: it holds every value before the gathered ones.
  #native = undefined;
  // A stored document's bytes (searcher.doc), until a method needs the
  // native document: its values come before the gathered ones.
  #stored = undefined;

  constructor() {
    made = this;
  }

  static fromDict(dict, schema) {
    const native = NativeDocument.fromDict(dict, schema);
    if (this === Document) return documentOf(native);
    return factoryInstance(this, 'fromDict', native, adoptDocument);
  }

  addBoolean(fieldName, value) {
    return add(this, typeof value === 'boolean', BOOLEAN, fieldName, value, nativeDocument.addBoolean, value);
  }

  addBytes(fieldName, value) {
    return nativeDocument.addBytes.call(documentTarget(this), fieldName, value);
  }

  addDate(fieldName, value) {
    const accepted = typeof value === 'number' && value > -DATE_MILLIS_LIMIT && value < DATE_MILLIS_LIMIT;
    return add(this, accepted, DATE, fieldName, value, nativeDocument.addDate, value);
  }

  addFacet(fieldName, value) {
    const text = facetText(value);
    return add(this, text !== undefined, FACET, fieldName, text, nativeAddFacet, value);
  }

  addFloat(fieldName, value) {
    return add(this, typeof value === 'number', FLOAT, fieldName, value, nativeDocument.addFloat, value);
  }

  addInteger(fieldName, value) {
    return add(this, typeof value === 'number', INTEGER, fieldName, value, nativeDocument.addInteger, value);
  }

  addIpAddr(fieldName, value) {
    return nativeDocument.addIpAddr.call(documentTarget(this), fieldName, value);
  }

  addJson(fieldName, value) {
    return nativeDocument.addJson.call(documentTarget(this), fieldName, value);
  }

  addText(fieldName, value) {
    return add(this, typeof value === 'string', TEXT, fieldName, value, nativeDocument.addText, value);
  }

  addUnsigned(fieldName, value) {
    return add(this, typeof value === 'number', UNSIGNED, fieldName, value, nativeDocument.addUnsigned, value);
  }

  extend(dict, schema) {
    return nativeDocument.extend.call(documentTarget(this), dict, schema);
  }

  getAll(fieldName) {
    return reading(this, GET_ALL, nativeDocument.getAll, fieldName);
  }

  getFirst(fieldName) {
    return reading(this, GET_FIRST, nativeDocument.getFirst, fieldName);
  }

  toDict() {
    return reading(this, TO_DICT, nativeDocument.toDict);
  }

  toString() {
    return reading(this, TO_STRING, nativeDocument.toString);
  }

  get isEmpty() {
    return reading(this, IS_EMPTY, nativeIsEmpty);
  }

  get numFields() {
    return reading(this, NUM_FIELDS, nativeNumFields);
  }

  static {
    isDocument = (value) => typeof value === 'object' && value !== null && #gathered in value;

    const handOver = (doc) => {
      if (doc.#stored !== undefined) {
        doc.#native = thawStored(doc.#stored);
        doc.#stored = undefined;
      }
      if (doc.#native === undefined) {
        doc.#native = newGathered.apply(undefined, doc.#gathered);
      } else if (doc.#gathered.length !== 0) {
        appendGathered.apply(doc.#native, doc.#gathered);
      } else {
        return;
      }
      doc.#gathered = [];
    };

    // The adding methods: `gathered` joins the gathered values when the
    // method's own check `accepted` it, this is a Document and the name a
    // string; else the native method runs with `value`, to take or refuse it.
    add = (doc, accepted, kind, fieldName, gathered, native, value) => {
      if (accepted && typeof fieldName === 'string' && isDocument(doc)) {
        if (doc.#gathered.length >= MAX_GATHERED) handOver(doc);
        doc.#gathered.push(kind, fieldName, gathered);
        return undefined;
      }
      return native.call(documentTarget(doc), fieldName, value);
    };

    // What a native method takes for `value`: a Document's native document
    // with every value handed over, else `value` itself.
    documentTarget = (value) => {
      if (!isDocument(value)) return value;
      handOver(value);
      return value.#native;
    };

    // The gathered values of a Document that has no native document yet.
    gatheredAlone = (value) =>
      (isDocument(value) && value.#native === undefined && value.#stored === undefined ? value.#gathered : undefined);

    // A reading method: on a stored Document nothing was added to, run on
    // its buffer; else the native method on the native document.
    reading = (doc, method, native, fieldName) => {
      const stored = isDocument(doc) && doc.#gathered.length === 0 ? doc.#stored : undefined;
      if (stored !== undefined) return storedRead(stored, method, fieldName);
      return native.call(documentTarget(doc), fieldName);
    };

    // A Document of a stored document's bytes.
    storedDocumentOf = (stored) => {
      const doc = new Document();
      doc.#stored = stored;
      return doc;
    };

    documentOf = (native) => {
      const doc = new Document();
      doc.#native = native;
      return doc;
    };

    // A new Document takes the native document; an object of another kind
    // takes it as its wrapped native; an existing Document refuses it.
    adoptDocument = (instance, native, method) => {
      if (!isDocument(instance)) return moveDocument(instance, native, method);
      if (instance === made && instance.#native === undefined && instance.#stored === undefined &&
          instance.#gathered.length === 0) {
        instance.#native = native;
        return instance;
      }
      throw genericFailure(`Failed to initialize class \`${method}\``);
    };
  }
}

class Facet {
  // The text form, checked to parse, while no native facet is made.
  #text = undefined;
  #native = undefined;

  constructor() {
    if (!constructing) throw new Error('Class contains no `constructor`, can not new it!');
    made = this;
  }

  static fromEncoded(encoded) {
    return facetInstance(this, 'fromEncoded', NativeFacet.fromEncoded(encoded));
  }

  static fromPath(path) {
    return facetInstance(this, 'fromPath', NativeFacet.fromPath(path));
  }

  static fromString(text) {
    // The parser takes every text that begins with "/" (a string reaches
    // it as valid UTF-8).
    if (this === Facet && typeof text === 'string' && text.charCodeAt(0) === 0x2f) {
      const facet = newFacet();
      facet.#text = text;
      return facet;
    }
    return facetInstance(this, 'fromString', NativeFacet.fromString(text));
  }

  static root() {
    return facetInstance(this, 'root', NativeFacet.root());
  }

  isPrefixOf(other) {
    return nativeFacet.isPrefixOf.call(facetTarget(this), facetTarget(other));
  }

  get isRoot() {
    return nativeIsRoot.call(facetTarget(this));
  }

  toPath() {
    return nativeFacet.toPath.call(facetTarget(this));
  }

  toPathStr() {
    return nativeFacet.toPathStr.call(facetTarget(this));
  }

  toString() {
    return nativeFacet.toString.call(facetTarget(this));
  }

  static {
    const isFacet = (value) => typeof value === 'object' && value !== null && #text in value;

    // The text of a Facet that holds one, else undefined.
    facetText = (value) => (isFacet(value) ? value.#text : undefined);

    // What a native method takes for `value`: a Facet's native facet, made
    // from its text when it has none yet, else `value` itself.
    facetTarget = (value) => {
      if (!isFacet(value)) return value;
      if (value.#native === undefined) value.#native = facetOfText(value.#text);
      return value.#native;
    };

    newFacet = () => {
      constructing = true;
      const facet = new Facet();
      constructing = false;
      return facet;
    };

    const adoptFacet = (instance, native, method) => {
      if (!isFacet(instance)) return moveFacet(instance, native, method);
      if (instance === made && instance.#native === undefined && instance.#text === undefined) {
        instance.#native = native;
        return instance;
      }
      throw genericFailure(`Failed to initialize class \`${method}\``);
    };

    facetInstance = (constructor, method, native) => {
      if (constructor !== Facet) return factoryInstance(constructor, method, native, adoptFacet);
      const facet = newFacet();
      facet.#native = native;
      return facet;
    };
  }
}

// Query.termQuery of a string text on a text or bytes field, the common
// case, makes a plain object of Query.prototype holding its arguments: a
// wrapped native costs a wrap, a weak reference and a finalizer, more than
// the rest of the call. Its native query is made by the native termQuery
// the first time a native method needs it, and kept. Every other call goes
// to the native termQuery, so that each failure is the native one.
const NativeQuery = addon.Query;
const queryPrototype = NativeQuery.prototype;
const nativeTermQuery = NativeQuery.termQuery;
const { stringTermFields, resolveQueriesWith, handleOf, searchWith } = addon.QueryHelpers;
delete addon.QueryHelpers;

// Per Schema (which never changes), the names of the fields whose term
// termQuery builds from any string without a failure; undefined for no
// Schema, which the native termQuery refuses.
const stringTermFieldsOf = keptPerObject((schema) => {
  const names = stringTermFields(schema);
  return names === undefined ? undefined : new Set(names);
});

// A base class whose constructor returns the object it is given, so that a
// subclass stamps its private fields on an object of any prototype.
function returnsItsArgument(object) {
  return object;
}

// Set by the static block of LazyTermQuery.
let queryTarget;

class LazyTermQuery extends returnsItsArgument {
  #schema;
  #fieldName;
  #text;
  #indexOption;
  // The native query, once made.
  #native = undefined;

  constructor(object, schema, fieldName, text, indexOption) {
    super(object);
    this.#schema = schema;
    this.#fieldName = fieldName;
    this.#text = text;
    this.#indexOption = indexOption;
  }

  static {
    // What a native method takes for `value`: a lazy query's native query,
    // made on first use, else `value` itself.
    queryTarget = (value) => {
      if (typeof value !== 'object' || value === null || !(#native in value)) return value;
      if (value.#native === undefined) {
        value.#native = nativeTermQuery.call(NativeQuery, value.#schema, value.#fieldName, value.#text, value.#indexOption);
        value.#schema = value.#fieldName = value.#text = value.#indexOption = undefined;
      }
      return value.#native;
    };
  }
}

// The kinds of native handleOf gives handles of.
const SEARCHER = 0;
const QUERY = 1;

// A function giving, for an object, what `make` makes of it, made once and
// kept on the object in a private field (invisible, and faster to find than
// a WeakMap entry). `make` returns undefined to keep nothing, or throws.
function keptPerObject(make) {
  let kept;
  class Keeper extends returnsItsArgument {
    #value;

    constructor(object, value) {
      super(object);
      this.#value = value;
    }

    static {
      kept = (object) => {
        if (typeof object === 'object' && object !== null && #value in object) return object.#value;
        const value = make(object);
        if (value !== undefined) new Keeper(object, value);
        return value;
      };
    }
  }
  return kept;
}

// The handle of a native of `kind` (see handleOf) for a value, or undefined
// when it is none (the native method then refuses it), so that search hands
// its natives over without unwrapping them. Each kind is kept apart.
function handlesOfKind(kind) {
  return keptPerObject((value) => (typeof value === 'object' && value !== null ? handleOf(value, kind) : undefined));
}

const searcherHandle = handlesOfKind(SEARCHER);
const queryHandle = handlesOfKind(QUERY);

// Every unwrap of a Query that finds no native asks here.
resolveQueriesWith((value) => {
  const target = queryTarget(value);
  return target === value ? undefined : target;
});

Object.defineProperty(NativeQuery, 'termQuery', {
  value: nativeShaped(function (schema, fieldName, fieldValue, indexOption) {
    if (this === NativeQuery && typeof fieldName === 'string' && typeof fieldValue === 'string' &&
        (indexOption === undefined || indexOption === null || indexOption === 'position' || indexOption === 'freq' ||
         indexOption === 'basic')) {
      const fields = stringTermFieldsOf(schema);
      if (fields !== undefined && fields.has(fieldName)) {
        return new LazyTermQuery(Object.create(queryPrototype), schema, fieldName, fieldValue, indexOption);
      }
    }
    return nativeTermQuery.call(this, schema, fieldName, fieldValue, indexOption);
  }),
  writable: false,
  configurable: false,
});

// The result of the numbers the native search leaves (searcher_class.cpp):
// the hits' numbers, 1 when they rank by score, the count or -1, then
// score or order, segment ordinal and document id per hit.
function searchResult(numbers) {
  const end = 3 + numbers[0];
  const hits = [];
  if (numbers[1] === 1) {
    for (let i = 3, j = 0; i < end; i += 3, ++j) {
      hits[j] = { score: numbers[i], docAddress: { segmentOrd: numbers[i + 1], doc: numbers[i + 2] } };
    }
  } else {
    for (let i = 3, j = 0; i < end; i += 3, ++j) {
      hits[j] = { order: numbers[i], docAddress: { segmentOrd: numbers[i + 1], doc: numbers[i + 2] } };
    }
  }
  const count = numbers[2];
  return count < 0 ? { hits } : { hits, count };
}

// search, the hot call, hands over its natives by their handles; options
// left out are not passed, so that the native reads none of them.
replaceMethod(addon.Searcher.prototype, 'search', (native) => function (query, limit, count, orderByField, offset, order) {
  const searcher = searcherHandle(this);
  const target = queryTarget(query);
  if (searcher === undefined) return searchResult(native.call(this, target, limit, count, orderByField, offset, order));
  const queryArgument = queryHandle(target) ?? target;
  if (count === undefined && orderByField === undefined && offset === undefined && order === undefined) {
    return searchResult(searchWith(searcher, queryArgument, limit));
  }
  return searchResult(searchWith(searcher, queryArgument, limit, count, orderByField, offset, order));
});

// The shape of the add-on's own properties: anonymous functions of no
// declared arguments; methods and getters enumerable, statics fixed.
function nativeShaped(fn) {
  Object.defineProperty(fn, 'name', { value: '' });
  Object.defineProperty(fn, 'length', { value: 0 });
  return fn;
}

function shapeClass(cls) {
  for (const name of Object.getOwnPropertyNames(cls.prototype)) {
    if (name === 'constructor') continue;
    const descriptor = Object.getOwnPropertyDescriptor(cls.prototype, name);
    if (descriptor.get !== undefined) {
      Object.defineProperty(cls.prototype, name, { get: nativeShaped(descriptor.get), enumerable: true });
    } else {
      Object.defineProperty(cls.prototype, name, { value: nativeShaped(descriptor.value), enumerable: true });
    }
  }
  for (const name of Object.getOwnPropertyNames(cls)) {
    const descriptor = Object.getOwnPropertyDescriptor(cls, name);
    if (typeof descriptor.value !== 'function' || name === 'prototype') continue;
    Object.defineProperty(cls, name, { value: nativeShaped(descriptor.value), writable: false, configurable: false });
  }
}

// Replaces a native method that takes a Document with one that hands it the
// Document's native document.
function replaceMethod(prototype, name, make) {
  const native = prototype[name];
  Object.defineProperty(prototype, name, { value: nativeShaped(make(native)) });
}

shapeClass(Document);
shapeClass(Facet);
// A writer's own functions (bindWriter in the add-on), kept on the writer:
// a call of one finds the writer without unwrapping it. The field ids of
// names seen, unknown ones -1, up to a bound, so that names never in the
// schema cannot grow the table without end.
const MAX_NAMED_FIELDS = 256;

// Throws as the writer's methods do when `writer` is no IndexWriter.
const boundWriter = keptPerObject((writer) => {
  const [addValues, addJson, fieldId, setShape] = bindWriter.call(writer);
  return { addValues, addJson, fieldId, setShape, fieldIds: new Map(), shape: [], args: [] };
});

// addDocument of gathered values: the values in the order gathered, with
// values of names the schema does not hold left out, as the writer leaves
// them out. Documents added one after another mostly gather the same kinds
// under the same names: the writer keeps the last one's kinds and names
// (`shape`, with where each value goes in `args`, or -1), and the add-on
// its kinds and field ids, so that a document of the same shape sends only
// its values.
function addGatheredTo(bound, values) {
  const { shape, args } = bound;
  if (shape.length !== values.length || !sameShape(shape, values)) newShape(bound, values);
  for (let at = 0; at < values.length; at += 3) {
    const slot = shape[at + 2];
    if (slot >= 0) args[slot] = values[at + 2];
  }
  try {
    return opstampOf(callWith(bound.addValues, args));
  } finally {
    // The writer holds no value of the document after the call.
    for (let slot = 0; slot < args.length; slot++) args[slot] = undefined;
  }
}

// The opstamp of a bound add: one of 32 bits comes as a Number (see
// opstamp_for_index_js); `>>> 0` tells the optimizing compiler so, which then
// makes the BigInt inline.
function opstampOf(opstamp) {
  return typeof opstamp === 'number' ? BigInt(opstamp >>> 0) : opstamp;
}

// fn(...args): a direct call for a usual count of arguments.
function callWith(fn, args) {
  switch (args.length) {
    case 1: return fn(args[0]);
    case 2: return fn(args[0], args[1]);
    case 3: return fn(args[0], args[1], args[2]);
    case 4: return fn(args[0], args[1], args[2], args[3]);
    case 5: return fn(args[0], args[1], args[2], args[3], args[4]);
    case 6: return fn(args[0], args[1], args[2], args[3], args[4], args[5]);
    default: return fn.apply(undefined, args);
  }
}

function sameShape(shape, values) {
  for (let at = 0; at < values.length; at += 3) {
    if (shape[at] !== values[at] || shape[at + 1] !== values[at + 1]) return false;
  }
  return true;
}

function newShape(bound, values) {
  const { fieldIds, shape, args } = bound;
  const codes = [];
  const slots = [];
  for (let at = 0; at < values.length; at += 3) {
    const name = values[at + 1];
    let id = fieldIds.get(name);
    if (id === undefined) {
      id = bound.fieldId(name);
      if (fieldIds.size < MAX_NAMED_FIELDS) fieldIds.set(name, id);
    }
    slots.push(id < 0 ? -1 : codes.length);
    if (id >= 0) codes.push(id * 8 + values[at]);
  }
  // Kept only once the add-on has taken it.
  shape.length = 0;
  bound.setShape.apply(undefined, codes);
  for (let at = 0, value = 0; at < values.length; at += 3, ++value) shape.push(values[at], values[at + 1], slots[value]);
  args.length = codes.length;
}

replaceMethod(addon.IndexWriter.prototype, 'addDocument', (native) => function (doc) {
  const values = gatheredAlone(doc);
  if (values !== undefined) return addGatheredTo(boundWriter(this), values);
  return native.call(this, documentTarget(doc));
});
replaceMethod(addon.IndexWriter.prototype, 'addJson', () => function (text) {
  return opstampOf(boundWriter(this).addJson(text));
});
replaceMethod(addon.Searcher.prototype, 'doc', (native) => function (docAddress) {
  // An address's numbers are read here faster than through Node-API; any
  // other address goes to the native method, which reads and refuses it.
  if (typeof docAddress === 'object' && docAddress !== null) {
    const { segmentOrd, doc } = docAddress;
    if (typeof segmentOrd === 'number' && typeof doc === 'number') return storedDocumentOf(docAt.call(this, segmentOrd, doc));
  }
  return storedDocumentOf(native.call(this, docAddress));
});
replaceMethod(addon.SnippetGenerator.prototype, 'snippetFromDoc', (native) => function (doc) {
  return native.call(this, documentTarget(doc));
});
// The add-on hands the tokens over as one string, separated by NUL, when
// none of them holds one: splitting it here makes the array several times
// faster than filling it through Node-API.
replaceMethod(addon.TextAnalyzer.prototype, 'analyze', (native) => function (text) {
  const tokens = native.call(this, text);
  return typeof tokens === 'string' ? tokens.split('\0') : tokens;
});
addon.Document = Document;
addon.Facet = Facet;

module.exports = addon;
