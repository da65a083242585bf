/*
 * Checks postings writers end to end: tokens and single terms are subscribed into an
 * IndexingContext, sorted into term entries, serialized to a segment and read back. The Indexer
 * holds one context shared by the writers of the whole schema, and its serialize() flushes the
 * writers before sorting and then hands each field its own run of entries. read_all turns a term's
 * postings into plain values that can be compared with the expected ones. Some tests skip the
 * segment and check the order from sorted_term_entries directly, covering JSON path ids, zero
 * bytes and shared prefixes. Documents are fed to a writer in ascending order.
 */
#include "engine/src/postings/postings_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/src/schema/term_type.h"
#include "engine/tests/postings/postings_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace test_support;

// Tokens at positions 0, 1, 2, ... of the given texts.
class VectorTokenStream final : public TokenStream {
 public:
  explicit VectorTokenStream(std::vector<std::string> texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      Token token;
      token.text = std::move(texts[i]);
      // The index is the position, so a repeated text gets a separate position for each
      // occurrence.
      token.position = i;
      tokens_.push_back(std::move(token));
    }
  }
  // Copies the next token into current_, so changes made through token_mut leave the stored list
  // alone. Until the first call, token() returns a default-constructed token.
  bool advance() override {
    if (next_ == tokens_.size()) return false;
    current_ = tokens_[next_++];
    return true;
  }
  const Token& token() const override { return current_; }
  Token& token_mut() override { return current_; }

 private:
  std::vector<Token> tokens_;
  size_t next_ = 0;
  Token current_;
};

// A context, one writer per schema field, and the serialization of every
// field that received terms.
class Indexer {
 public:
  Indexer() : schema_(postings_test_schema()), ctx_(1024) {
    for (Field field{0}; field.id < schema_.fields().size(); ++field.id) {
      // Writers are pushed in field id order, which lets writer() index the vector by id.
      writers_.push_back(postings_writer_for(schema_.get_field_entry(field)));
    }
  }

  PostingsWriter& writer(Field field) { return *writers_[field.id]; }
  IndexingContext& ctx() { return ctx_; }

  // `texts` as one value of a text field (JSON: under path id 0, "a").
  void index_text(Field field, DocId doc, std::vector<std::string> texts, IndexingPosition& position) {
    // The buffer holds only the key's prefix; the token's bytes complete the key. `position`
    // belongs to the caller, who passes the same object again for a further value of the same
    // document.
    Term term = text_term_buffer(field);
    VectorTokenStream tokens(std::move(texts));
    ASSERT_TRUE(writer(field).index_text(doc, tokens, term, ctx_, position));
  }
  // Subscribes at position 0, which is what a field with positions then reports for the term.
  void subscribe(Field field, DocId doc, const Term& term) { ASSERT_TRUE(writer(field).subscribe(doc, 0, term, ctx_)); }

  // Builds the part of the key that precedes the token: 5 header bytes for a text field, and for
  // JSON 4 more for the path id and one for the type code, 10 in total.
  Term text_term_buffer(Field field) const {
    Term term = Term::with_capacity(64);
    const bool json = schema_.get_field_entry(field).field_type().json_object_options() != nullptr;
    term.clear_with_field_and_type(field, json ? TermType::Json : TermType::Str);
    if (json) {
      // Path id 0 in four bytes, then the type code for strings, which shows up again in the
      // dictionary key "a\0s...".
      const uint8_t path_and_type[] = {0, 0, 0, 0, 's'};
      term.append_bytes(path_and_type);
    }
    return term;
  }

  SerializedSegment serialize() {
    // Writers may still hold tokens back, so flushing must come before the entries are collected,
    // or those tokens would be absent from them.
    for (const auto& writer : writers_) EXPECT_TRUE(writer->flush(ctx_));
    // The vector maps unordered path ids to ordered ones. There is a single path, so 0 maps to 0,
    // which is also the index of "a" in `paths`.
    const std::vector<TermEntry> entries = sorted_term_entries(ctx_, std::vector<uint32_t>{0});
    const std::vector<std::string> paths = {"a"};
    // The callback runs inside the SerializedSegment constructor, so the locals captured by
    // reference are still alive.
    return SerializedSegment([&](InvertedIndexSerializer& serializer) {
      // Entries are sorted by field first, so a field's terms form one contiguous run [begin,
      // end). A field without entries has no run and never reaches new_field.
      size_t begin = 0;
      while (begin < entries.size()) {
        size_t end = begin;
        while (end < entries.size() && entries[end].field == entries[begin].field) ++end;
        const Field field = entries[begin].field;
        auto field_serializer = serializer.new_field(field, writer(field).total_num_tokens(), std::nullopt);
        ASSERT_TRUE(field_serializer);
        ASSERT_TRUE(writer(field).serialize(std::span(entries).subspan(begin, end - begin), paths, ctx_,
                                            *field_serializer));
        ASSERT_TRUE(field_serializer->close());
        begin = end;
      }
    });
  }

 private:
  Schema schema_;
  IndexingContext ctx_;
  std::vector<std::unique_ptr<PostingsWriter>> writers_;
};

// Carries the same data as DocPostings, but with a stream operator that gtest uses to print
// mismatches readably.
struct Posting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  bool operator==(const Posting&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Posting& posting) {
  out << "{doc " << posting.doc << ", tf " << posting.term_freq << ", positions";
  for (uint32_t position : posting.positions) out << " " << position;
  return out << "}";
}

// Asks for the richest option regardless of the field. Where less is stored, the result has empty
// positions, and a frequency of 1 if there are no frequencies either.
std::vector<Posting> read_all(const SerializedSegment& segment, Field field, const std::string& term) {
  SegmentPostings postings = segment.postings(field, term, IndexOption::WithFreqsAndPositions);
  std::vector<Posting> out;
  std::vector<uint32_t> positions;
  // The postings already stand on their first document when opened, so doc() is read before any
  // advance().
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
    EXPECT_TRUE(postings.positions(positions));
    // `positions` is copied into the result, since the same vector is filled again for the next
    // document.
    out.push_back({doc, postings.term_freq(), positions});
  }
  return out;
}

// A token one byte over the limit is dropped without failing the call, and its neighbours are
// still indexed.
TEST(PostingsWriter, LongestIndexableToken) {
  Indexer indexer;
  IndexingPosition position;
  // 5 header bytes + 65,530 = 65,535: the longest key kept.
  indexer.index_text(kPositionField, 0, {std::string(65530, 'x'), std::string(65531, 'y'), "z"}, position);
  // Two of three: the key for 'y' would take 5 + 65,531 = 65,536 bytes, so that token is not
  // counted.
  EXPECT_EQ(position.num_tokens, 2u);
  EXPECT_EQ(indexer.writer(kPositionField).total_num_tokens(), 2u);
  SerializedSegment segment = indexer.serialize();
  EXPECT_EQ(segment.terms(kPositionField).num_terms(), 2u);
  EXPECT_THAT(read_all(segment, kPositionField, std::string(65530, 'x')), ElementsAre(Posting{0, 1, {0}}));
  // The dropped token still takes its position.
  EXPECT_THAT(read_all(segment, kPositionField, "z"), ElementsAre(Posting{0, 1, {2}}));
}

TEST(PostingsWriter, LongJsonKeysAndValuesAreSkipped) {
  Indexer indexer;
  IndexingPosition position;
  // JSON: header 5 + path id 4 + type 1 leave 65,525 bytes for the token.
  indexer.index_text(kJsonFreqField, 0, {std::string(65525, 'x'), std::string(65526, 'y')}, position);
  // The second key would be 10 + 65,526 = 65,536 bytes, one over the limit.
  EXPECT_EQ(position.num_tokens, 1u);
  // A bytes value whose key would exceed the limit is not subscribed.
  Term too_long = Term::from_field_bytes(kU64Field, std::vector<uint8_t>(65531, 1));
  // Skipping an overlong term is not an error: subscribe still returns true, and only the token
  // count shows that nothing was added.
  ASSERT_TRUE(indexer.writer(kU64Field).subscribe(0, 0, too_long, indexer.ctx()));
  EXPECT_EQ(indexer.writer(kU64Field).total_num_tokens(), 0u);
  Term longest = Term::from_field_bytes(kU64Field, std::vector<uint8_t>(65530, 1));
  // 5 + 65,530 = 65,535 bytes, exactly the limit, so this term is counted.
  ASSERT_TRUE(indexer.writer(kU64Field).subscribe(0, 0, longest, indexer.ctx()));
  EXPECT_EQ(indexer.writer(kU64Field).total_num_tokens(), 1u);
}

TEST(PostingsWriter, SecondValueOfAFieldStartsAfterAGap) {
  Indexer indexer;
  IndexingPosition position;
  indexer.index_text(kPositionField, 3, {"a", "b"}, position);
  EXPECT_EQ(position.end_position, 3u);  // last token ends at 2, then a gap of one
  // Reusing `position` makes this value start at 3, which puts "b" at 3 and "c" at 4.
  indexer.index_text(kPositionField, 3, {"b", "c"}, position);
  EXPECT_EQ(position.num_tokens, 4u);
  SerializedSegment segment = indexer.serialize();
  // Both values belong to document 3, so they merge into one posting with frequency 2.
  EXPECT_THAT(read_all(segment, kPositionField, "b"), ElementsAre(Posting{3, 2, {1, 3}}));
  EXPECT_THAT(read_all(segment, kPositionField, "c"), ElementsAre(Posting{3, 1, {4}}));
}

TEST(PostingsWriter, RecordersPerOption) {
  Indexer indexer;
  struct Value {
    Field field;
    DocId doc;
    std::vector<std::string> texts;
  };
  const Value values[] = {
      {kFreqField, 0, {"t", "t", "t"}}, {kFreqField, 5, {"t"}},
      {kPositionField, 4, {"x", "x", "t", "x", "x", "x", "x", "t"}},
      {kBasicField, 0, {"t", "t"}},     {kBasicField, 9, {"t"}},
  };
  for (const Value& value : values) {
    // Each entry is a different document of its field, so positions start again from 0.
    IndexingPosition position;
    indexer.index_text(value.field, value.doc, value.texts, position);
  }
  SerializedSegment segment = indexer.serialize();
  // The last document's frequency comes from the recorder's current_tf.
  EXPECT_THAT(read_all(segment, kFreqField, "t"), ElementsAre(Posting{0, 3, {}}, Posting{5, 1, {}}));
  // "t" is the third and the eighth of the eight tokens.
  EXPECT_THAT(read_all(segment, kPositionField, "t"), ElementsAre(Posting{4, 2, {2, 7}}));
  // Documents only; the first is document 0 (gap 0).
  EXPECT_THAT(read_all(segment, kBasicField, "t"), ElementsAre(Posting{0, 1, {}}, Posting{9, 1, {}}));
  EXPECT_EQ(segment.total_num_tokens(kFreqField), 4u);
  // Token totals count occurrences, 2 + 1 here, even though the Basic option records only
  // documents.
  EXPECT_EQ(segment.total_num_tokens(kBasicField), 3u);
  // Fields without subscriptions get no sub-file.
  EXPECT_FALSE(segment.has_field(kU64Field));
  EXPECT_FALSE(segment.has_field(kJsonFreqField));
}

TEST(PostingsWriter, JsonStringsUseTheFieldOptionOtherValuesDocIds) {
  Indexer indexer;
  IndexingPosition position;
  indexer.index_text(kJsonPositionField, 2, {"hello", "world", "hello"}, position);
  Term number = Term::with_capacity(16);
  number.clear_with_field_and_type(kJsonPositionField, TermType::Json);
  const uint8_t path_id[] = {0, 0, 0, 0};
  // Only the path id is appended by hand; append_type_and_u64 adds the type code along with the
  // value.
  number.append_bytes(path_id);
  number.append_type_and_u64(5);
  indexer.subscribe(kJsonPositionField, 2, number);
  // The second subscription in document 2 must not produce a second posting, as number terms
  // record only document ids.
  indexer.subscribe(kJsonPositionField, 2, number);
  indexer.subscribe(kJsonPositionField, 7, number);
  // Three string tokens plus three number subscriptions; the repeated one counts as well.
  EXPECT_EQ(indexer.writer(kJsonPositionField).total_num_tokens(), 6u);
  SerializedSegment segment = indexer.serialize();

  // In the dictionary the path id is replaced by the path's text and a zero byte. The length is
  // explicit because the literal contains that zero: "a", zero, "s" and "hello" make 8 bytes.
  const std::string hello = std::string("a\0shello", 8);
  EXPECT_THAT(read_all(segment, kJsonPositionField, hello), ElementsAre(Posting{2, 2, {0, 2}}));
  // Type code "u" followed by 5 as eight big-endian bytes.
  std::string five = std::string("a\0u", 3) + std::string(7, '\0') + "\x05";
  EXPECT_THAT(read_all(segment, kJsonPositionField, five), ElementsAre(Posting{2, 1, {}}, Posting{7, 1, {}}));
  // The number's postings carry no frequencies: doc gaps only.
  OwnedBytes bytes = segment.postings_bytes(kJsonPositionField, segment.term_info(kJsonPositionField, five));
  // Document 2 is stored as 0x82 and the gap 7 - 2 = 5 as 0x85: one byte each, with the high bit
  // set.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.end()), ElementsAre(0x82, 0x85));
}

TEST(PostingsWriter, SortedTermEntriesOrderJsonPathsByText) {
  IndexingContext ctx(16);
  auto writer = postings_writer_for(postings_test_schema().get_field_entry(kJsonFreqField));
  // Unordered ids 0 ("b") and 1 ("a"): ordered 1 and 0.
  for (uint8_t unordered : {0, 1}) {
    Term term = Term::with_capacity(16);
    term.clear_with_field_and_type(kJsonFreqField, TermType::Json);
    // The id takes four bytes, most significant first.
    const uint8_t path_id[] = {0, 0, 0, unordered};
    term.append_bytes(path_id);
    term.append_type_and_u64(1);
    ASSERT_TRUE(writer->subscribe(0, 0, term, ctx));
  }
  // A term of another field goes through the same writer, because sorting depends on the field in
  // the key and not on the writer used.
  Term plain = Term::from_field_text(kFreqField, "z");
  ASSERT_TRUE(writer->subscribe(0, 0, plain, ctx));
  // The index is the unordered id and the value the ordered one, so id 0 ("b") becomes 1 and id 1
  // ("a") becomes 0.
  const std::vector<TermEntry> entries = sorted_term_entries(ctx, std::vector<uint32_t>{1, 0});
  ASSERT_EQ(entries.size(), 3u);
  // Subscribed last but sorted first, since field id 1 precedes field id 3.
  EXPECT_EQ(entries[0].field, kFreqField);
  EXPECT_EQ(entries[1].ordered_path_id, 0u);
  EXPECT_EQ(entries[2].ordered_path_id, 1u);
  EXPECT_EQ(entries[1].value_bytes.size(), 9u);  // type code and value, after the path id
}

TEST(PostingsWriter, SortedTermEntriesOrderValueBytesWithAShorterPrefixFirst) {
  // Values that tie on their first 8 bytes once padded with zeros, beside
  // ones that differ early, subscribed out of order.
  const std::vector<std::string> sorted = {
      std::string(""),
      std::string("\0", 1),
      std::string("a"),
      std::string("a\0", 2),
      std::string("a\0\0\0\0\0\0\0", 8),
      std::string("a\0\0\0\0\0\0\0\0", 9),
      std::string("a\0\0\0\0\0\0\0\x01", 9),
      std::string("abcdefgg\xff"),
      std::string("abcdefgh"),
      std::string("abcdefgh\0", 9),
      std::string("abcdefghi"),
      std::string("abcdefghijklmnop"),
      std::string("abcdefghijklmnop\0", 17),
      std::string("abcdefghijklmnop\x01"),
      std::string("abcdefghijklmnoq"),
      std::string("\xff"),
  };
  IndexingContext ctx(16);
  auto writer = postings_writer_for(postings_test_schema().get_field_entry(kBasicField));
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Stepping by 7 visits each of the 16 values once, in the order 0, 7, 14, 5, and so on,
    // because 7 and 16 share no factor. If the list grew to a multiple of 7, some values would
    // never be subscribed.
    const std::string& value = sorted[(i * 7) % sorted.size()];
    ASSERT_TRUE(writer->subscribe(0, 0, Term::from_field_text(kBasicField, value), ctx));
  }
  // No JSON terms are present, so the path id map can be empty.
  const std::vector<TermEntry> entries = sorted_term_entries(ctx, {});
  std::vector<std::string> values;
  for (const TermEntry& entry : entries) values.emplace_back(entry.value_bytes.begin(), entry.value_bytes.end());
  // The expected order compares bytes as unsigned, which puts "\xff" last.
  EXPECT_EQ(values, sorted);
}

TEST(PostingsWriter, SortedTermEntriesMatchAByteOrderOverManyTerms) {
  // Random values in two fields: over few byte values, so that many share
  // long prefixes, and over every byte value, so that buckets of every
  // size come up.
  struct Case {
    std::vector<char> alphabet;
    int num_terms;
    size_t max_len;
  };
  std::vector<char> every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  // The last case has one letter and at most 31 distinct lengths, so its 40 draws are bound to
  // repeat values.
  const Case cases[] = {{{'\0', 'a', 'b', '\xff'}, 3000, 20}, {every_byte, 20000, 12}, {{'x'}, 40, 30}};
  for (const Case& c : cases) {
    IndexingContext ctx(1024);
    auto basic = postings_writer_for(postings_test_schema().get_field_entry(kBasicField));
    auto freq = postings_writer_for(postings_test_schema().get_field_entry(kFreqField));
    // A fixed seed gives the same terms on every run.
    std::mt19937 rng(11);
    using FieldAndValue = std::pair<uint32_t, std::string>;
    // The set is the reference order: field id first, then value. std::string compares its
    // characters as unsigned bytes, so '\xff' sorts after 'a' even where char is signed.
    std::set<FieldAndValue> expected;
    for (int i = 0; i < c.num_terms; ++i) {
      // Lengths run from 0 to max_len inclusive, so empty values occur too.
      std::string value(rng() % (c.max_len + 1), '\0');
      for (char& byte : value) byte = c.alphabet[rng() % c.alphabet.size()];
      const Field field = rng() % 2 ? kBasicField : kFreqField;
      // Both writers share one context, so their terms are sorted together.
      ASSERT_TRUE((field == kBasicField ? basic : freq)->subscribe(0, 0, Term::from_field_text(field, value), ctx));
      // A repeated pair is ignored here, just as a term subscribed repeatedly must yield a single
      // entry.
      expected.emplace(field.id, value);
    }
    std::vector<FieldAndValue> entries;
    for (const TermEntry& entry : sorted_term_entries(ctx, {})) {
      entries.emplace_back(entry.field.id, std::string(entry.value_bytes.begin(), entry.value_bytes.end()));
    }
    EXPECT_EQ(entries, std::vector<FieldAndValue>(expected.begin(), expected.end())) << c.num_terms << " terms";
  }
}

TEST(PostingsWriter, HeldBackTokensGoBeforeALaterSubscription) {
  // index_text may hold tokens back; a subscription of the same writer in a
  // later document must not overtake them.
  Indexer indexer;
  IndexingPosition first;
  indexer.index_text(kPositionField, 0, {"a", "b"}, first);
  Term term = indexer.text_term_buffer(kPositionField);
  // Completes the same key that index_text builds for the token "a", so both routes feed one term.
  term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
  indexer.subscribe(kPositionField, 1, term);
  IndexingPosition third;
  indexer.index_text(kPositionField, 2, {"b", "a"}, third);
  SerializedSegment segment = indexer.serialize();
  // The postings must come out in document order 0, 1, 2. Had document 1 been recorded before the
  // held-back tokens of document 0, the order would break.
  EXPECT_EQ(read_all(segment, kPositionField, "a"), std::vector<Posting>({{0, 1, {0}}, {1, 1, {0}}, {2, 1, {1}}}));
  EXPECT_EQ(read_all(segment, kPositionField, "b"), std::vector<Posting>({{0, 1, {1}}, {2, 1, {0}}}));
  // Two tokens, one subscription and two more tokens.
  EXPECT_EQ(indexer.writer(kPositionField).total_num_tokens(), 5u);
}

TEST(PostingsWriter, LongValueKeepsPositionsAcrossLookupBatches) {
  // More tokens than one lookup batch takes, a term recurring across them.
  Indexer indexer;
  std::vector<std::string> texts;
  std::vector<uint32_t> recurring;
  for (uint32_t i = 0; i < 150; ++i) {
    // "r" falls on 0, 7, ..., 147, which is 22 occurrences; the other texts are unique.
    if (i % 7 == 0) {
      texts.push_back("r");
      recurring.push_back(i);
    } else {
      texts.push_back("w" + std::to_string(i));
    }
  }
  IndexingPosition position;
  indexer.index_text(kPositionField, 3, texts, position);
  EXPECT_EQ(position.num_tokens, 150u);
  // The last token ends at 150, and the gap of one adds 1.
  EXPECT_EQ(position.end_position, 151u);
  SerializedSegment segment = indexer.serialize();
  EXPECT_EQ(read_all(segment, kPositionField, "r"),
            std::vector<Posting>({{3, static_cast<uint32_t>(recurring.size()), recurring}}));
  // The final token checks that the tail of the value is recorded with its true position.
  EXPECT_EQ(read_all(segment, kPositionField, "w149"), std::vector<Posting>({{3, 1, {149}}}));
}

TEST(PostingsWriter, ManyDocumentsRoundTrip) {
  Indexer indexer;
  std::vector<Posting> expected;
  // The step is 1 or 2, giving documents 0, 1, 3, 4, 6, 7 and so on, so the gaps vary.
  for (DocId doc = 0; doc < 700; doc += 1 + doc % 3) {
    IndexingPosition position;
    std::vector<std::string> texts;
    const uint32_t term_freq = 1 + doc % 4;
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < term_freq; ++i) {
      texts.push_back("filler");
      texts.push_back("t");
      // "filler" takes the even positions and "t" the odd ones: document 3 has frequency 4 and
      // positions 1, 3, 5, 7.
      positions.push_back(2 * i + 1);
    }
    indexer.index_text(kPositionField, doc, texts, position);
    expected.push_back({doc, term_freq, positions});
  }
  SerializedSegment segment = indexer.serialize();
  EXPECT_EQ(read_all(segment, kPositionField, "t"), expected);
}


TEST(PostingsWriter, VIntsOfEveryLengthReadBackAcrossListBlocks) {
  // Doc gaps of 1 to 3 bytes and positions of 1 to 5 bytes: over a list of
  // some kilobytes, VInts of each length run over block boundaries.
  Indexer indexer;
  const uint32_t gaps[] = {1, 200, 20000};
  // At 7 bits per byte, a further byte is needed from 128, 16,384, 2,097,152 and 268,435,456; each
  // value after the first lies just above one of these.
  const uint32_t positions[] = {1, 130, 17000, 2100000, 270000000};
  const Field fields[] = {kBasicField, kFreqField, kPositionField};
  std::vector<Posting> expected;
  DocId doc = 0;
  for (uint32_t k = 0; k < 300; ++k) {
    // The first document stays at 0; the gaps then cycle through 200, 20000 and 1.
    doc += k == 0 ? 0 : gaps[k % 3];
    // The three fields take turns in one context, so their lists grow side by side.
    for (Field field : fields) {
      Term term = indexer.text_term_buffer(field);
      term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("t"), 1));
      for (uint32_t position : positions) {
        // Subscribing directly allows positions this large without that many tokens. The five
        // calls give each document a frequency of 5.
        ASSERT_TRUE(indexer.writer(field).subscribe(doc, position, term, indexer.ctx()));
      }
    }
    expected.push_back({doc, 5, std::vector<uint32_t>(std::begin(positions), std::end(positions))});
  }
  SerializedSegment segment = indexer.serialize();
  EXPECT_EQ(read_all(segment, kPositionField, "t"), expected);
  // `expected` is reduced step by step to what each option stores: first the positions go, then
  // the frequency becomes 1. The checks therefore have to run from the richest field to the
  // poorest.
  for (Posting& posting : expected) posting.positions.clear();
  EXPECT_EQ(read_all(segment, kFreqField, "t"), expected);
  for (Posting& posting : expected) posting.term_freq = 1;
  EXPECT_EQ(read_all(segment, kBasicField, "t"), expected);
}

}  // namespace
}  // namespace korvane
