// Segment readers over a damaged directory: one component file of a small
// valid segment is replaced (with a valid footer) by damaged bytes, and
// meta.json may give another schema than the one the segment was written
// with; opening the index and reading every field, term, posting, norm and
// stored document never fails other than with an error value; nor does
// merging the damaged segment, which has deletes, so that the merge reads
// its postings document by document.
#include <vector>

#include "common/src/bit_set.h"
#include "engine/src/fastfield/fast_fields_writer.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/core/searcher.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/schema_json.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/store/store_writer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Builds a fresh 200-document segment in memory for each run, damages one of its files, and sends
// the result through every reading path. write_segment makes the sound segment from make_schema's
// three fields, using the component writers directly. The entry point then swaps the damaged file
// in, writes a meta.json that may name another schema, and reopens the index from it. Reading
// through read_everything, merging and fetching stored documents follow in turn; their errors are
// accepted, except that an untouched segment must merge.
Schema make_schema() {
  SchemaBuilder builder;
  TextOptions title;
  title.indexing = TextFieldIndexing();
  title.indexing->record = IndexOption::WithFreqsAndPositions;
  title.stored = true;
  TextOptions tag;
  tag.indexing = TextFieldIndexing();
  tag.indexing->record = IndexOption::WithFreqs;
  tag.indexing->fieldnorms = false;
  (void)builder.add_field(FieldEntry::unchecked("title", FieldType::str(title)));
  (void)builder.add_field(FieldEntry::unchecked("tag", FieldType::str(tag)));
  (void)builder.add_field(FieldEntry::unchecked("count", FieldType::u64(NumericOptions{.fast = true, .stored = true})));
  return std::move(builder).build();
}

std::span<const uint8_t> bytes_of(std::string_view text) { return fuzz::as_bytes(text); }

// 200 documents: title terms t0..t9 at a few positions, tag terms, counts,
// stored titles and counts; documents 3 mod 7 deleted.
std::optional<Segment> write_segment(const Index& index) {
  const Schema& schema = index.schema();
  Segment segment = index.new_segment();
  const uint32_t max_doc = 200;
  FieldNormsWriter norms(schema);
  // Each title gets a recorded length of 1 to 5, so the norms differ between documents.
  for (uint32_t doc = 0; doc < max_doc; ++doc) norms.record(doc, Field(0), 1 + doc % 5);
  auto norms_handle = segment.open_write(SegmentComponent::FieldNorms);
  if (!norms_handle || !std::move(norms).serialize(FieldNormsSerializer(std::move(*norms_handle)), max_doc)) {
    return std::nullopt;
  }
  // The norms have to be finished before this point, because the title postings below are written
  // with their reader.
  auto norm_readers = FieldNormReaders::open(*segment.open_read(SegmentComponent::FieldNorms));
  if (!norm_readers) return std::nullopt;
  InvertedIndexSerializer serializer(schema, *segment.open_write(SegmentComponent::Terms),
                                     *segment.open_write(SegmentComponent::Postings),
                                     *segment.open_write(SegmentComponent::Positions));
  auto title = serializer.new_field(Field(0), 600, *norm_readers->get_field(Field(0)));
  if (!title) return std::nullopt;
  for (uint32_t term = 0; term < 10; ++term) {
    std::string key = "t" + std::to_string(term);
    // Term t0 is in every document and t9 in every tenth. The count given to new_term rounds up to
    // match the loop: t2 has a step of 3 and is in documents 0, 3, ..., 198, and (200 + 2) / 3
    // gives 67.
    const uint32_t step = term + 1;
    (void)title->new_term(bytes_of(key), (max_doc + step - 1) / step, true);
    for (uint32_t doc = 0; doc < max_doc; doc += step) {
      // The second number is a distance from the first: t3 stands at positions 3 and 5.
      const uint32_t deltas[] = {term, 2};
      title->write_doc(doc, 2, deltas);
    }
    (void)title->close_term();
  }
  (void)title->close();
  auto tag = serializer.new_field(Field(1), 200, std::nullopt);
  if (!tag) return std::nullopt;
  (void)tag->new_term(bytes_of("x"), max_doc, true);
  // The tag field records frequencies, here 1 to 3, but no positions, so the deltas are empty.
  for (uint32_t doc = 0; doc < max_doc; ++doc) tag->write_doc(doc, 1 + doc % 3, {});
  (void)tag->close_term();
  (void)tag->close();
  if (!std::move(serializer).close()) return std::nullopt;

  auto fast = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, index.fast_field_tokenizer());
  if (!fast) return std::nullopt;
  // Every document gets a count value and is then closed with end_document, so the rows match the
  // document ids.
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    (void)fast->add_document_value(doc, 2, ValueView::u64(doc * 3));
    fast->end_document();
  }
  auto fast_handle = segment.open_write(SegmentComponent::FastFields);
  if (!fast_handle || !fast->serialize(max_doc, *fast_handle) || !std::move(*fast_handle).terminate()) {
    return std::nullopt;
  }
  auto store = StoreWriter::create(*segment.open_write(SegmentComponent::Store), Compressor::Lz4, 256, false);
  if (!store) return std::nullopt;
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    CompactDocument document;
    (void)document.add_field_view(0, ValueView::str("record " + std::to_string(doc)));
    (void)document.add_field_view(2, ValueView::u64(doc * 3));
    (void)store->store_document(schema, document);
  }
  if (!std::move(*store).close()) return std::nullopt;

  // The deleted documents are 3, 10, ..., 199, which makes 29, and this number must agree with the
  // bit set built below. The delete file is opened through this new Segment, since the earlier one
  // knows of no deletes.
  Segment deleted = segment.with_max_doc(max_doc).with_delete_meta(29, 5);
  BitSet alive = BitSet::with_max_value(max_doc);
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    // The set holds the documents that remain, not the deleted ones.
    if (doc % 7 != 3) alive.insert(doc);
  }
  VecWriter body;
  (void)write_alive_bit_set(alive, body);
  auto delete_handle = deleted.open_write(SegmentComponent::Delete);
  if (!delete_handle || !delete_handle->write_all(body.buffer()) || !std::move(*delete_handle).terminate()) {
    return std::nullopt;
  }
  return deleted;
}

// Goes through inverted lists, norms, stored documents and fast fields, and drops what it reads:
// the point is that each call returns. A part that fails to open is skipped so that the others are
// still read. num_fields may be larger than the schema's count, so fields that do not exist are
// asked for as well.
void read_everything(const SegmentReader& reader, uint32_t num_fields) {
  for (uint32_t field = 0; field < num_fields; ++field) {
    auto inverted = reader.inverted_index(Field(field));
    if (inverted) {
      auto stream = (*inverted)->terms().stream();
      // The sound segment has at most ten terms in a field; the limit bounds a damaged dictionary
      // that yields many more.
      for (int terms = 0; terms < 20 && stream.advance(); ++terms) {
        // Positions are asked for on every field, including those indexed without them.
        auto postings = (*inverted)->read_postings(stream.value(), IndexOption::WithFreqsAndPositions);
        if (!postings) continue;
        std::vector<uint32_t> positions;
        // The limit lies above the 200 documents of the sound segment, so it cuts short nothing
        // but a damaged list.
        for (int docs = 0; docs < 300 && postings->doc() != TERMINATED; ++docs) {
          (void)postings->term_freq();
          (void)postings->positions(positions);
          postings->advance();
        }
      }
      (void)(*inverted)->read_postings_of_term(Term::from_field_text(Field(field), "t3"), IndexOption::WithFreqs);
    }
    if (auto norms = reader.get_fieldnorms_reader(Field(field))) {
      // The loop runs to the document count from the meta, which the damaged norms file has no
      // part in.
      for (uint32_t doc = 0; doc < reader.max_doc(); ++doc) (void)norms->fieldnorm(doc);
    }
  }
  if (auto store = reader.get_store_reader(2)) {
    for (DocId doc : reader.doc_ids_alive()) (void)store->doc_bytes(doc);
  }
  (void)reader.fast_fields().u64_column_for_types("count");
  (void)reader.fast_fields().u64_column_for_types("title");
}

// The first input byte indexes this list, so reordering it changes what saved inputs and the seeds
// mean; the seeds also count on seven entries.
const SegmentComponent kComponents[] = {SegmentComponent::Terms,      SegmentComponent::Store,
                                        SegmentComponent::Postings,   SegmentComponent::Positions,
                                        SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                                        SegmentComponent::Delete};

}  // namespace

// Input: component byte, mode byte, schema length u16 LE, the schema JSON of
// meta.json (none: the segment's own), then the payload: mode 0 replaces the
// body, mode 1 applies (offset u16 LE, xor byte) patches, mode 2 keeps the
// first payload-u16 bytes (no payload: the body stays whole).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The four header bytes must be there before they are read, and the subtraction in the next
  // check cannot wrap around.
  if (size < 4) return 0;
  // The low byte comes first: 16 then 1 means 16 + 256 = 272 bytes of schema.
  const size_t schema_len = data[2] | data[3] << 8;
  if (schema_len > size - 4) return 0;
  std::optional<Schema> meta_schema;
  if (schema_len > 0) {
    auto parsed = parse_schema_json(fuzz::as_text(data + 4, schema_len));
    if (!parsed) return 0;
    meta_schema = std::move(*parsed);
  }
  static const Schema schema = make_schema();
  // The run relies on box_clone giving a handle on the same files: the index is created through
  // one clone and opened again through another.
  const RamDirectory ram;
  auto index = IndexBuilder().set_schema(schema).create(ram.box_clone());
  if (!index) return 0;
  std::optional<Segment> segment = write_segment(*index);
  FUZZ_CHECK(segment.has_value());
  // Opening the segment before any damage shows that a later refusal comes from the damage and not
  // from write_segment.
  FUZZ_CHECK(SegmentReader::open(*segment).has_value());

  const SegmentComponent component = kComponents[data[0] % std::size(kComponents)];
  auto body_slice = segment->open_read(component);
  FUZZ_CHECK(body_slice.has_value());
  auto body_bytes = body_slice->read_bytes();
  FUZZ_CHECK(body_bytes.has_value());
  std::vector<uint8_t> body(body_bytes->begin(), body_bytes->end());
  // Kept so that a run whose changes cancel out, such as a patch with an xor byte of 0, still
  // counts as undamaged.
  const std::vector<uint8_t> sound = body;
  std::span<const uint8_t> payload(data + 4 + schema_len, size - 4 - schema_len);
  switch (data[1] % 3) {
    case 0:
      body.assign(payload.begin(), payload.end());
      break;
    case 1:
      // Offsets wrap around the body's length, so every patch lands inside it. A payload of 10, 0,
      // 1, 40, 0, 2 flips the lowest bit of byte 10 and the next bit of byte 40. One or two bytes
      // left over at the end are ignored.
      for (size_t i = 0; i + 3 <= payload.size() && !body.empty(); i += 3) {
        body[(payload[i] | payload[i + 1] << 8) % body.size()] ^= payload[i + 2];
      }
      break;
    default:
      // Taking the smaller size means the body is cut and not padded: 30, 0 keeps 30 bytes, or the
      // whole body if it is shorter.
      if (payload.size() >= 2) body.resize(std::min<size_t>(body.size(), payload[0] | payload[1] << 8));
      break;
  }
  // The old file is removed first, so that open_write creates the component anew under the same
  // path.
  FUZZ_CHECK(index->directory().delete_file(segment->relative_path(component)).has_value());
  auto handle = segment->open_write(component);
  FUZZ_CHECK(handle.has_value());
  FUZZ_CHECK(handle->write_all(body).has_value());
  // Ending the file through the usual handle gives the damaged body a matching footer, which lets
  // the damage get past that check and reach the component's reader.
  FUZZ_CHECK(std::move(*handle).terminate().has_value());

  IndexMeta meta;
  meta.index_settings = index->settings();
  // The segment's meta still states 200 documents and 29 deletes, whatever the damaged file now
  // holds.
  meta.segments.push_back(segment->meta());
  meta.schema = meta_schema ? *meta_schema : schema;
  meta.opstamp = 1;
  FUZZ_CHECK(write_meta_file(meta, index->directory()).has_value());
  auto opened = Index::open(ram.box_clone());
  if (!opened) return 0;
  // The segment was written with three fields, so asking for at least four tries a field id it
  // never had, even under a schema with fewer fields.
  const uint32_t num_fields = static_cast<uint32_t>(std::max<size_t>(opened->schema().num_fields(), 4));
  // The segment is rebuilt on the reopened index, so it is read under the schema from meta.json
  // and not the one it was written with.
  if (auto reader = SegmentReader::open(Segment(*opened, segment->meta()))) read_everything(*reader, num_fields);
  {
    std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
    // The queue is new and holds no operations, so the merge has just the deletes in the segment's
    // own file to apply.
    std::vector<SegmentEntry> entries{SegmentEntry{segment->meta(), deletes->make_cursor(), std::nullopt}};
    auto merged = merge_segments(*opened, entries, 0, nullptr);
    // The sound segment merges.
    if (body == sound && !meta_schema) FUZZ_CHECK(merged.has_value() && merged->has_value());
  }
  // Manual reloading means the reader changes nothing by itself during the run.
  auto index_reader = IndexReaderBuilder(*opened).reload_policy(ReloadPolicy::Manual).try_into();
  if (!index_reader) return 0;
  const Searcher searcher = index_reader->searcher();
  // Ids run over the original 200 documents, deleted ones included, with no regard to what the
  // reopened index can serve.
  for (uint32_t doc = 0; doc < 200; ++doc) {
    auto stored = searcher.doc(DocAddress{0, doc});
    if (!stored) continue;
    // A document that reads is named by the schema, as the add-on names it.
    for (const auto& [field, values] : stored->values_grouped_by_field()) {
      (void)searcher.schema().get_field_name(Field(field));
    }
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  // The segment as written: it reads and merges.
  seeds.push_back(std::string{2, 2, 0, 0});
  for (char component = 0; component < 7; ++component) {
    // Each component gets one seed with two single-bit patches, at bytes 10 and 40, and one cut to
    // its first 30 bytes.
    seeds.push_back(std::string{component, 1, 0, 0, 10, 0, 1, 40, 0, 2});
    seeds.push_back(std::string{component, 2, 0, 0, 30, 0});
  }
  // The segment's fields under other types, and under fewer fields.
  const std::string schemas[] = {
      "[]",
      R"([{"name":"title","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}}])",
      R"([{"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
      R"({"name":"tag","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":true}}])",
  };
  for (const std::string& text : schemas) {
    // The length is split into two bytes, low first, because the last schema is longer than 255.
    // No payload follows the schema, so mode 2 leaves the file whole and the schema is the one
    // difference.
    std::string seed{2, 2, static_cast<char>(text.size() & 0xff), static_cast<char>(text.size() >> 8)};
    seeds.push_back(seed + text);
  }
  return seeds;
}
