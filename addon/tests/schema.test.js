'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { Schema, SchemaBuilder, FieldType, Facet } = require('../..');

const indexing = (record, tokenizer = 'default') => ({ record, fieldnorms: true, tokenizer });
const flags = (indexed, fast, stored) => ({ indexed, fieldnorms: false, fast, stored });

// [add call, expected schema JSON entry]
const fieldCases = [
  [(b) => b.addTextField('t'), { name: 't', type: 'text', options: { indexing: indexing('position'), stored: false, fast: false } }],
  [(b) => b.addTextField('t', { stored: true }), { name: 't', type: 'text', options: { indexing: indexing('position'), stored: true, fast: false } }],
  [(b) => b.addTextField('t', { tokenizerName: 'raw', fast: true, indexOption: 'basic' }),
    { name: 't', type: 'text', options: { indexing: indexing('basic', 'raw'), stored: false, fast: true } }],
  [(b) => b.addTextField('t', { tokenizerName: 'en_stem', fast: true, indexOption: 'freq' }),
    { name: 't', type: 'text', options: { indexing: indexing('freq', 'en_stem'), stored: false, fast: { with_tokenizer: 'en_stem' } } }],
  [(b) => b.addTextField('t', { fast: true, stored: undefined }),
    { name: 't', type: 'text', options: { indexing: indexing('position'), stored: false, fast: { with_tokenizer: 'default' } } }],
  [(b) => b.addJsonField('j', { stored: true }),
    { name: 'j', type: 'json_object', options: { stored: true, indexing: indexing('position'), fast: false, expand_dots_enabled: false } }],
  [(b) => b.addIntegerField('n', { indexed: true, fast: true }), { name: 'n', type: 'i64', options: flags(true, true, false) }],
  [(b) => b.addUnsignedField('n', null), { name: 'n', type: 'u64', options: flags(false, false, false) }],
  [(b) => b.addFloatField('n', { stored: true }), { name: 'n', type: 'f64', options: flags(false, false, true) }],
  [(b) => b.addBooleanField('n', { fast: true }), { name: 'n', type: 'bool', options: flags(false, true, false) }],
  [(b) => b.addDateField('d', { indexed: true }), { name: 'd', type: 'date', options: { ...flags(true, false, false), precision: 'seconds' } }],
  [(b) => b.addBytesField('b', { stored: true, indexed: true }), { name: 'b', type: 'bytes', options: flags(true, false, true) }],
  [(b) => b.addIpAddrField('ip', { fast: true }), { name: 'ip', type: 'ip_addr', options: { fast: true, stored: false, indexed: false, fieldnorms: false } }],
  [(b) => b.addFacetField('f'), { name: 'f', type: 'facet', options: { stored: false } }],
];

test('each adding method writes its field entry', () => {
  for (const [add, entry] of fieldCases) {
    const builder = new SchemaBuilder();
    assert.strictEqual(add(builder), builder);
    const schema = builder.build();
    assert.ok(schema instanceof Schema);
    assert.deepStrictEqual(JSON.parse(schema.toJSON()), [entry]);
    assert.strictEqual(Schema.fromJson(schema.toJSON()).toJSON(), schema.toJSON());
  }
});

test('builder to schema to JSON text and back', () => {
  const schema = new SchemaBuilder()
    .addTextField('title', { stored: true })
    .addIntegerField('year', { indexed: true, fast: true })
    .build();
  const json = '[{"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},'
    + '{"name":"year","type":"i64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":false}}]';
  assert.strictEqual(schema.toJSON(), json);
  assert.strictEqual(JSON.stringify(schema), JSON.stringify(json));
  assert.deepStrictEqual(schema.fieldNames(), ['title', 'year']);
  assert.strictEqual(schema.numFields(), 2);
  assert.strictEqual(schema.getFieldType('year'), FieldType.I64);
  assert.strictEqual(schema.getFieldType('title'), FieldType.Str);
  assert.strictEqual(schema.hasField('title'), true);
  assert.strictEqual(schema.hasField('Title'), false);
  const back = Schema.fromJson(json);
  assert.strictEqual(back.toJSON(), json);
  assert.match(schema.toString(), /^Schema\(InnerSchema \{ fields: \[FieldEntry \{ name: "title", field_type: Str\(TextOptions \{ .*fields_map: \{.*"year": Field\(1\).*\} \}\)$/);
  const empty = Schema.fromJson('[]');
  assert.strictEqual(empty.numFields(), 0);
  assert.strictEqual(empty.toJSON(), '[]');
  assert.deepStrictEqual(empty.fieldNames(), []);
});

test('FieldType members and getFieldType', () => {
  assert.deepStrictEqual({ ...FieldType },
    { Str: 0, U64: 1, I64: 2, F64: 3, Bool: 4, Date: 5, Facet: 6, Bytes: 7, JsonObject: 8, IpAddr: 9 });
  assert.strictEqual(FieldType[0], undefined);
  const schema = new SchemaBuilder().addTextField('s').addUnsignedField('u').addIntegerField('i').addFloatField('f')
    .addBooleanField('o').addDateField('d').addFacetField('h').addBytesField('b').addJsonField('j').addIpAddrField('p')
    .build();
  assert.deepStrictEqual(schema.fieldNames().map((name) => schema.getFieldType(name)), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
});

test('isValidFieldName', () => {
  const cases = [['', false], ['-a', false], ['title', true], ['a-b', true], ['a.b', true], ['with space', true], ['été', true]];
  for (const [name, valid] of cases) assert.strictEqual(SchemaBuilder.isValidFieldName(name), valid, name);
});

const rejects = (run, code, message) => assert.throws(run, (err) => {
  assert.ok(err instanceof Error);
  assert.strictEqual(err.code, code, String(err));
  if (message instanceof RegExp) assert.match(err.message, message);
  else if (message !== undefined) assert.strictEqual(err.message, message);
  return true;
});

test('schema and builder failures', () => {
  const schema = new SchemaBuilder().addTextField('title').build();
  const indexOptionText = "Invalid index option, valid choices are: 'basic', 'freq', and 'position'";
  const cases = [
    [() => schema.getFieldType('Title'), 'InvalidArg', "Field 'Title' not found"],
    [() => schema.getFieldType(1), 'StringExpected', undefined],
    [() => schema.hasField(), 'StringExpected', undefined],
    [() => Schema.fromJson('[] x'), 'InvalidArg', /^Invalid JSON: trailing characters at line 1 column 4$/],
    [() => Schema.fromJson('{'), 'InvalidArg', /^Invalid JSON: /],
    [() => Schema.fromJson('[{"name":"a","type":"zz","options":{}}]'), 'InvalidArg', /^Invalid JSON: .*zz/],
    [() => Schema.fromJson(7), 'StringExpected', undefined],
    [() => new Schema(), undefined, 'Class contains no `constructor`, can not new it!'],
    [() => Schema.prototype.numFields.call({}), 'InvalidArg', 'Failed to unwrap exclusive reference of `Schema` type from napi value'],
    [() => Schema.prototype.numFields.call(Facet.root()), 'InvalidArg', 'Failed to unwrap exclusive reference of `Schema` type from napi value'],
    [() => SchemaBuilder.prototype.build.call(schema), 'InvalidArg', 'Failed to unwrap exclusive reference of `SchemaBuilder` type from napi value'],
    [() => new SchemaBuilder().addTextField('t', { indexOption: 'Position' }), 'InvalidArg', indexOptionText],
    [() => new SchemaBuilder().addJsonField('t', { indexOption: 'none' }), 'InvalidArg', indexOptionText],
    [() => new SchemaBuilder().addTextField('t', { stored: null }), 'BooleanExpected', / on TextFieldOptions\.stored$/],
    [() => new SchemaBuilder().addTextField('t', { fast: 'yes' }), 'BooleanExpected', / on TextFieldOptions\.fast$/],
    [() => new SchemaBuilder().addTextField('t', { tokenizerName: 3 }), 'StringExpected', / on TextFieldOptions\.tokenizerName$/],
    [() => new SchemaBuilder().addTextField('t', { indexOption: null }), 'StringExpected', / on TextFieldOptions\.indexOption$/],
    [() => new SchemaBuilder().addIntegerField('n', { stored: null }), 'BooleanExpected', / on NumericFieldOptions\.stored$/],
    [() => new SchemaBuilder().addDateField('n', { indexed: 1 }), 'BooleanExpected', / on NumericFieldOptions\.indexed$/],
    [() => new SchemaBuilder().addBytesField('n', { fast: 0 }), 'BooleanExpected', / on BytesFieldOptions\.fast$/],
    [() => new SchemaBuilder().addIpAddrField('n', { indexed: 'x' }), 'BooleanExpected', / on IpAddrFieldOptions\.indexed$/],
    [() => new SchemaBuilder().addTextField(5), 'StringExpected', undefined],
    [() => new SchemaBuilder().addTextField('-t'), 'GenericFailure', 'Schema error: \'Invalid field name: "-t"\''],
    [() => new SchemaBuilder().addTextField('t').addFacetField('t'), 'GenericFailure', "Schema error: 'Field already exists in schema t'"],
  ];
  for (const [run, code, message] of cases) rejects(run, code, message);
});

test('a consumed or failed builder stays as it was', () => {
  const builder = new SchemaBuilder().addTextField('a');
  rejects(() => builder.addTextField('a'), 'GenericFailure');
  rejects(() => builder.addTextField('b', { indexOption: 'x' }), 'InvalidArg');
  const schema = builder.build();
  assert.deepStrictEqual(schema.fieldNames(), ['a']);
  const consumed = 'Schema builder is no longer valid';
  rejects(() => builder.build(), 'InvalidArg', consumed);
  rejects(() => builder.addFacetField('c'), 'InvalidArg', consumed);
  rejects(() => builder.addTextField('c', { indexOption: 'x' }), 'InvalidArg', consumed);
  // An option failure is reported before the consumed builder.
  rejects(() => builder.addIntegerField('c', { fast: null }), 'BooleanExpected', / on NumericFieldOptions\.fast$/);
  assert.strictEqual(schema.numFields(), 1);
});
