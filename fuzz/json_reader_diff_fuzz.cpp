// JSON pull reader against its former self: the same calls, chosen by a
// script, give the same transcript of kinds, values, keys, errors and
// positions from the live reader as from the reference copy of the reader
// before its string scan and whitespace steps were rewritten.
//
// Input: a script of call choices, a 0x00 byte, then the JSON text. Without
// a 0x00 byte the whole input is the text and every value is walked event
// by event.
#include <string>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/reference_json_reader.h"

using namespace korvane;

namespace {

// Drives one reader through the calls a script picks and returns a log of results and positions.
// Both reader types run the same template, so a choice may depend only on the script, the step
// counts and what the reader returned; two logs then differ only where the readers do.
template <class Reader>
class Walk {
 public:
  Walk(std::string_view text, std::string_view script, bool borrowed)
      : reader_(make_reader(text, borrowed)), script_(script) {}

  std::string run() {
    if (value() && !stopped_) check(reader_.finish(), "finish");
    return log_;
  }

 private:
  Reader make_reader(std::string_view text, bool borrowed) {
    // Decided at compile time, so the three-argument call is compiled for JsonReader alone; for
    // another reader type, borrowed has no effect.
    if constexpr (std::is_same_v<Reader, JsonReader>) {
      if (borrowed) return JsonReader(text, kJsonDefaultDepthLimit, scratch_);
    }
    return Reader(text, kJsonDefaultDepthLimit);
  }

  uint8_t choose() {
    // The script repeats when it runs out, and an empty one yields 0 each time, which value()
    // turns into events().
    if (script_.empty()) return 0;
    return static_cast<uint8_t>(script_[step_++ % script_.size()]);
  }

  // Logs where the reader stands after a call, so a reader that returns the right value but stops
  // at the wrong offset or depth still changes the log.
  void place() {
    JsonPosition at = reader_.position();
    JsonPosition peek = reader_.peek_position();
    log_ += " @" + std::to_string(at.line) + ":" + std::to_string(at.column) + "/" + std::to_string(peek.line) + ":" +
            std::to_string(peek.column) + " o" + std::to_string(reader_.offset()) + " d" +
            std::to_string(reader_.depth()) + "\n";
  }

  // Logs the result; false (and the walk stops) on an error.
  template <class T>
  bool check(const JsonResult<T>& result, const char* what) {
    log_ += what;
    if (!result) {
      log_ += " error " + result.error().to_text();
      place();
      stopped_ = true;
      return false;
    }
    if constexpr (std::is_same_v<T, JsonKind>) log_ += " " + std::to_string(static_cast<int>(*result));
    // A JSON false, or the end of an array, is a successful read: check() still returns true, so
    // callers look at the result itself for the answer.
    if constexpr (std::is_same_v<T, bool>) log_ += *result ? " true" : " false";
    if constexpr (std::is_same_v<T, std::string_view>) log_ += " \"" + std::string(*result) + "\"";
    if constexpr (std::is_same_v<T, JsonNumber> || std::is_same_v<T, JsonValue>) {
      log_ += " " + json_compact_text(JsonValue(*result));
    }
    if constexpr (std::is_same_v<T, std::optional<std::string_view>>) {
      log_ += *result ? " \"" + std::string(**result) + "\"" : " none";
    }
    place();
    return true;
  }

  void stop_with(const JsonError& error, const char* what) {
    log_ += std::string(what) + " " + error.to_text();
    place();
    stopped_ = true;
  }

  bool value() {
    // Caps the walk at 4096 values. Reaching the cap logs nothing and leaves stopped_ false, but
    // the false return unwinds the callers and keeps run() from calling finish().
    if (stopped_ || ++steps_ > 4096) return false;
    // Typed reads are made without looking at the kind first, so a mismatch exercises the refusal.
    // Bytes 0 and 9 both reach events(); byte 17 gives 8.
    switch (choose() % 9) {
      case 1: return check(reader_.read_value(), "read_value");
      case 2: return check(reader_.skip_value(), "skip_value");
      case 3: stop_with(reader_.invalid_type("a thing"), "invalid_type"); return false;
      case 4: return check(reader_.read_string(), "read_string");
      case 5: return check(reader_.read_number(), "read_number");
      case 6: return check(reader_.read_bool(), "read_bool");
      case 7: return check(reader_.read_null(), "read_null");
      // Skips the value, goes back to the mark and walks the same value again through events(), so
      // a difference in what reset() restores shows in the rest of the log.
      case 8: {
        auto mark = reader_.mark();
        if (!check(reader_.skip_value(), "skip_value")) return false;
        reader_.reset(mark);
        log_ += "reset";
        place();
        return events();
      }
      default: return events();
    }
  }

  bool events() {
    auto kind = reader_.peek_kind();
    if (!check(kind, "peek_kind")) return false;
    if (*kind == JsonKind::Array) {
      if (!check(reader_.begin_array(), "begin_array")) return false;
      while (true) {
        auto more = reader_.next_element();
        if (!check(more, "next_element")) return false;
        if (!*more) break;
        // This byte is drawn before the one value() draws: bytes 0, 2 accept an element and then
        // skip it, while a 6 or 13 here refuses it and ends the walk.
        if (choose() % 7 == 6) {
          stop_with(reader_.array_error(JsonError("refused element")), "array_error");
          return false;
        }
        if (!value()) return false;
      }
      return check(reader_.end_array(), "end_array");
    }
    if (*kind == JsonKind::Object) {
      if (!check(reader_.begin_object(), "begin_object")) return false;
      while (true) {
        auto key = reader_.next_key();
        if (!check(key, "next_key")) return false;
        if (!*key) break;
        switch (choose() % 7) {
          case 5: continue;  // the value is left for next_key to skip
          case 6: stop_with(reader_.object_error(JsonError("refused member")), "object_error"); return false;
          default:
            if (!value()) return false;
        }
      }
      return check(reader_.end_object(), "end_object");
    }
    return check(reader_.read_value(), "read_value");
  }

  // Must stay declared before reader_: members are built in this order, and make_reader() can hand
  // this string to the reader while reader_ is being built.
  std::string scratch_;
  Reader reader_;
  std::string_view script_;
  size_t step_ = 0;
  size_t steps_ = 0;
  bool stopped_ = false;
  std::string log_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  // Only the first NUL separates; later ones belong to the JSON text.
  const size_t split = input.find('\0');
  std::string_view script = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

  const std::string expected = Walk<fuzz::reference::JsonReader>(text, script, false).run();
  FUZZ_CHECK(Walk<JsonReader>(text, script, false).run() == expected);
  FUZZ_CHECK(Walk<JsonReader>(text, script, true).run() == expected);

  // Parses the whole text regardless of the script, which may have stopped the walk early.
  JsonResult<JsonValue> whole = parse_json(text);
  JsonResult<JsonValue> reference = fuzz::reference::parse_json(text);
  FUZZ_CHECK(whole.has_value() == reference.has_value());
  if (whole) {
    FUZZ_CHECK(*whole == *reference);
  } else {
    FUZZ_CHECK(whole.error() == reference.error());
  }
  return 0;
}

// With script bytes 5 and 4 the walk asks for a number at an array and stops there; the cut
// unicode escape in that text is left to parse_json().
std::vector<std::string> korvane::fuzz::seeds() {
  std::string nul(1, '\0');
  return {
      R"({"title":"whole","body":"a \"part\" of \u00e9 \ud83d\ude00 it","offset":3553})",
      nul + "{\"a\" : [1, -2.5e3, true, null, \"x\\ty\"],\n \"b\": {\"c\": \"caf\xC3\xA9 0123456789abcdef\"}}",
      "\x01\x02\x03\x04\x05\x06\x07\x08" + nul + R"({"k": [ "v", 18446744073709551616, -0, {"z": false}, [] ]})",
      "\x05\x04" + nul + "[\"\\u12\", 1]",
      "[\"0123456789abcdef0123456789abcdef\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
      "\"\xF0\x9F\x98\x80\xC3 abcdefghijklmnop\"",
      "{\"a\":\"\x01\"}",
  };
}
