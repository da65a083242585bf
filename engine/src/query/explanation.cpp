/*
 * Builds the explanation tree and writes it as JSON. The lists of children and context lines come
 * into being with their first entry, and write_node leaves out the key of a list that is absent.
 */
#include "engine/src/query/explanation.h"

#include "common/src/json_writer.h"

namespace korvane {

void Explanation::add_detail(Explanation child) {
  if (!details_) details_.emplace();
  details_->push_back(std::move(child));
}

void Explanation::add_context(std::string text) {
  if (!context_) context_.emplace();
  context_->push_back(std::move(text));
}

namespace {

// Calls itself for each child, so the recursion is as deep as the tree. The order of the calls
// here is the order of the members in the text.
void write_node(JsonWriter& writer, const Explanation& node) {
  writer.begin_object();
  writer.key("value");
  writer.f32_value(node.value());
  writer.key("description");
  writer.string_value(node.description());
  if (node.details()) {
    writer.key("details");
    writer.begin_array();
    for (const Explanation& child : *node.details()) write_node(writer, child);
    writer.end_array();
  }
  if (node.context()) {
    writer.key("context");
    writer.begin_array();
    for (const std::string& line : *node.context()) writer.string_value(line);
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace

std::string Explanation::to_pretty_json() const {
  std::string out;
  JsonWriter writer(out, JsonLayout::Pretty);
  write_node(writer, *this);
  return out;
}

std::string does_not_match_text(uint32_t doc) { return "Document #(" + std::to_string(doc) + ") does not match"; }

}  // namespace korvane
