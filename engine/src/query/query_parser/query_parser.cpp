/*
 * Turns query text into an engine query in three steps: the grammar yields a user input tree, a
 * resolver maps it onto the schema as a logical tree, and the conversion builds the query. The
 * resolver lives for one call and gathers errors instead of stopping, putting an empty clause
 * where a leaf could not be resolved. The strict entry point refuses the text on the first
 * gathered error, while the lenient one returns all errors beside a query made from what did
 * resolve. Both share the same resolving step, so a change there affects both.
 */
#include "engine/src/query/query_parser/query_parser.h"

#include <list>

#include "common/src/ip_addr.h"
#include "common/src/korvane_error.h"
#include "engine/src/query/query_parser/logical_ast_conversion.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/json_term.h"
#include "query-grammar/src/query_grammar.h"

namespace korvane {

namespace {

using query_grammar::UserInputAst;
using query_grammar::UserInputBound;
using query_grammar::UserInputLeaf;
using query_grammar::UserInputLiteral;

Occur engine_occur(query_grammar::Occur occur) {
  switch (occur) {
    case query_grammar::Occur::Should: return Occur::Should;
    case query_grammar::Occur::Must: return Occur::Must;
    case query_grammar::Occur::MustNot: return Occur::MustNot;
  }
  return Occur::Should;
}

// The fast value types a range bound or set element may use on a field
// that has no postings.
bool is_fast_range_type(TermType type) {
  return type != TermType::Facet && type != TermType::Bytes;
}

}  // namespace

// Resolves one user input tree; gathers the errors in the order met.
class QueryParser::Resolver {
 public:
  // Keeps a reference, so the parser must outlive the resolver; compute_logical_ast meets this by
  // holding the resolver as a local.
  explicit Resolver(const QueryParser& parser) : parser_(parser) {}

  // Empties the list, so it belongs after the last call that may record.
  std::vector<QueryParserError> take_errors() { return std::move(errors_); }
  void record(QueryParserError error) { errors_.push_back(std::move(error)); }

  LogicalAst tree(const UserInputAst& user_input) {
    if (const auto* clause = user_input.as_clause()) {
      std::vector<LogicalClauseItem> items;
      items.reserve(clause->items.size());
      for (const auto& item : clause->items) {
        // An item written without an operator takes the parser's default occur, which decides
        // whether plain words side by side are alternatives or all required.
        Occur occur = item.occur ? engine_occur(*item.occur) : parser_.default_occur_;
        items.push_back({occur, tree(item.ast)});
      }
      return LogicalAst::clause(std::move(items));
    }
    if (const auto* boost = user_input.as_boost()) {
      // The factor narrows to 32 bits before it is compared with 1, so a factor that rounds to 1
      // leaves no boost node.
      return LogicalAst::boost(tree(*boost->inner), static_cast<float>(boost->factor));
    }
    auto resolved = leaf(*user_input.as_leaf());
    // An unresolved leaf becomes an empty clause, which keeps the surrounding tree intact; the
    // trimming before conversion drops it.
    return resolved ? std::move(*resolved) : LogicalAst::empty_clause();
  }

 private:
  const Schema& schema() const { return parser_.schema_; }

  float field_boost(Field field) const {
    auto found = parser_.boosts_.find(field.id);
    // With the neutral 1, LogicalAst::boost returns the leaf unwrapped, so fields without a
    // configured boost add no nodes.
    return found == parser_.boosts_.end() ? 1.0f : found->second;
  }

  std::optional<LogicalAst> leaf(const UserInputLeaf& leaf) {
    if (const auto* literal = std::get_if<UserInputLiteral>(&leaf.kind)) return this->literal(*literal);
    if (std::holds_alternative<query_grammar::UserInputAll>(leaf.kind)) return LogicalAst::leaf({LogicalAll{}});
    if (const auto* range = std::get_if<query_grammar::UserInputRange>(&leaf.kind)) return this->range(*range);
    if (const auto* set = std::get_if<query_grammar::UserInputSet>(&leaf.kind)) return this->set(*set);
    // The exists leaf is the kind that remains after the tests above.
    record(QueryParserError::unsupported_query("Exists query is not supported."));
    return std::nullopt;
  }

  // One candidate place to look for a literal. The path stays empty when the field as a whole is
  // meant.
  struct Triplet {
    Field field;
    std::string json_path;
  };

  // Tries the literal on every candidate field and joins the hits as alternatives. Candidates are
  // the default fields when no field is named, the named field when the schema has it, and
  // otherwise the indexed JSON default fields with the unknown name as their path.
  std::optional<LogicalAst> literal(const UserInputLiteral& literal) {
    std::vector<Triplet> triplets;
    if (!literal.field_name) {
      if (parser_.default_fields_.empty()) {
        record(QueryParserError::no_default_field_declared());
        return std::nullopt;
      }
      for (Field field : parser_.default_fields_) triplets.push_back({field, {}});
    } else if (auto found = schema().find_field(*literal.field_name)) {
      triplets.push_back({found->field, std::string(found->json_path)});
    } else {
      // A name the schema lacks may be a path inside a JSON default field.
      for (Field field : parser_.default_fields_) {
        const FieldEntry& entry = schema().get_field_entry(field);
        if (entry.field_type().kind() == FieldTypeKind::JsonObject && entry.is_indexed()) {
          // The whole name serves as the path: with a JSON default field attrs, the unknown name
          // color is looked up as path color inside attrs.
          triplets.push_back({field, *literal.field_name});
        }
      }
      if (triplets.empty()) {
        record(QueryParserError::field_does_not_exist(*literal.field_name));
        return std::nullopt;
      }
    }
    // Marks where this literal's own errors begin, so that they can be withdrawn without touching
    // those of earlier leaves.
    const size_t errors_before = errors_.size();
    std::vector<LogicalAst> leaves;
    for (const Triplet& triplet : triplets) {
      const FieldEntry& entry = schema().get_field_entry(triplet.field);
      if (!entry.is_indexed()) {
        record(QueryParserError::field_not_indexed(entry.name()));
        continue;
      }
      // A path makes sense inside JSON alone, so on another kind of field the dotted name is
      // reported as a field that does not exist.
      if (!triplet.json_path.empty() && entry.field_type().kind() != FieldTypeKind::JsonObject) {
        record(QueryParserError::field_does_not_exist(entry.name() + "." + triplet.json_path));
        continue;
      }
      auto literals = literal_by_type(triplet, entry, literal);
      if (!literals) {
        record(std::move(literals.error()));
        // A field that cannot read the text does not end the search, since another candidate may
        // still accept it.
        continue;
      }
      for (LogicalLiteral& found : *literals) {
        // The boost wraps each literal separately, because a JSON field can yield two for one
        // text.
        leaves.push_back(LogicalAst::boost(LogicalAst::leaf(std::move(found)), field_boost(triplet.field)));
      }
    }
    // One accepting field is enough. With default fields title (text) and year (u64), the word abc
    // records an integer error for year, but the leaf from title withdraws it. If errors_ held 1
    // entry before, erasing from index 1 keeps that entry. When no field yields a leaf, the errors
    // stay.
    if (!leaves.empty()) errors_.erase(errors_.begin() + static_cast<std::ptrdiff_t>(errors_before), errors_.end());
    // A single hit stands without a clause around it. No hits fall through to an empty clause, as
    // happens when the text has no tokens.
    if (leaves.size() == 1) return std::move(leaves.front());
    std::vector<LogicalClauseItem> items;
    items.reserve(leaves.size());
    for (LogicalAst& tree : leaves) items.push_back({Occur::Should, std::move(tree)});
    return LogicalAst::clause(std::move(items));
  }

  // The analyzer of a text or JSON field's indexing; one copy per name
  // serves the whole query.
  tl::expected<TextAnalyzer*, QueryParserError> analyzer(const FieldEntry& entry) {
    const TextFieldIndexing* indexing = entry.field_type().text_indexing();
    if (indexing == nullptr) return tl::unexpected(QueryParserError::field_not_indexed(entry.name()));
    const std::string& name = indexing->tokenizer.name();
    // Compared by tokenizer name, not by field, so several fields with the same tokenizer share
    // one analyzer. The pointer handed out is valid as long as the resolver.
    for (auto& [cached_name, cached] : analyzers_) {
      if (cached_name == name) return &cached;
    }
    auto analyzer = parser_.tokenizers_.get(name);
    // The schema stores just the tokenizer's name, so a name not registered with this parser's
    // manager shows up here, at query time.
    if (!analyzer) return tl::unexpected(QueryParserError::unknown_tokenizer(name, entry.name()));
    return &analyzers_.emplace_back(name, std::move(*analyzer)).second;
  }

  // The (position, term) of every token, each made by `make_term`.
  template <class MakeTerm>
  static std::vector<std::pair<size_t, Term>> analyze(TextAnalyzer& analyzer, std::string_view text,
                                                      MakeTerm make_term) {
    std::vector<std::pair<size_t, Term>> terms;
    TokenStream& stream = analyzer.reused_token_stream(text);
    while (stream.advance()) {
      const Token& token = stream.token();
      // Takes the token's own position rather than a running count: tokens at 0 and 2 give a
      // phrase that still expects a gap of one word between them.
      terms.emplace_back(static_cast<size_t>(token.position), make_term(token.text));
    }
    return terms;
  }

  // A value of a field whose type reads it from text, not through an analyzer.
  static std::optional<tl::expected<Term, QueryParserError>> typed_term(Field field, FieldTypeKind kind,
                                                                        std::string_view text, bool truncate_dates) {
    using Error = QueryParserError;
    // The result has three states: a term, an error when the text does not parse as the field's
    // type, and nullopt when the type is not read this way and the caller must go on to the
    // analyzer.
    switch (kind) {
      case FieldTypeKind::U64: {
        auto value = parse_u64(text);
        if (!value) return tl::unexpected(Error::expected_int(value.error()));
        return Term::from_field_u64(field, *value);
      }
      case FieldTypeKind::I64: {
        auto value = parse_i64(text);
        if (!value) return tl::unexpected(Error::expected_int(value.error()));
        return Term::from_field_i64(field, *value);
      }
      case FieldTypeKind::F64: {
        auto value = parse_f64(text);
        if (!value) return tl::unexpected(Error::expected_float(value.error()));
        return Term::from_field_f64(field, *value);
      }
      case FieldTypeKind::Bool: {
        auto value = parse_bool(text);
        if (!value) return tl::unexpected(Error::expected_bool());
        return Term::from_field_bool(field, *value);
      }
      case FieldTypeKind::Date: {
        auto value = parse_rfc3339_checked(text);
        if (!value) return tl::unexpected(Error::date_format_error(value.error()));
        // Literals ask for truncation, while range bounds and set elements pass false and keep the
        // value as parsed.
        return truncate_dates ? Term::from_date_seconds(field, *value) : Term::from_field_date(field, *value);
      }
      case FieldTypeKind::Facet: {
        auto facet = Facet::from_text(text);
        if (!facet) return tl::unexpected(Error::facet_format_error(std::string(text)));
        return Term::from_facet(field, *facet);
      }
      case FieldTypeKind::Bytes: {
        auto bytes = base64_decode_checked(text);
        if (!bytes) return tl::unexpected(Error::expected_base64(bytes.error()));
        return Term::from_field_bytes(field, *bytes);
      }
      case FieldTypeKind::IpAddr: {
        auto addr = parse_ip_addr(text);
        if (!addr) return tl::unexpected(Error::ip_format_error());
        return Term::from_field_ip_addr(field, *addr);
      }
      case FieldTypeKind::Str:
      case FieldTypeKind::JsonObject:
        // Text and JSON values need the analyzer or a path, which the callers handle after seeing
        // nullopt.
        return std::nullopt;
    }
    return std::nullopt;
  }

  tl::expected<Term, QueryParserError> json_path_term(const Triplet& triplet, const FieldEntry& entry) const {
    // Requires a JSON field, as the options are used without a null check. Both callers get here
    // only after typed_term has returned nullopt and the Str case has returned.
    const JsonObjectOptions* options = entry.field_type().json_object_options();
    auto term = json_utils::json_path_term(triplet.field, triplet.json_path, options->expand_dots_enabled);
    // A path holding U+0000 cannot be a JSON term.
    if (!term) return tl::unexpected(QueryParserError::field_does_not_exist(entry.name() + "." + triplet.json_path));
    return std::move(*term);
  }

  // Gives the literals one field makes of the text: none when it has no tokens, one in the usual
  // case, and up to two on a JSON field. An error means that this field cannot take the literal.
  tl::expected<std::vector<LogicalLiteral>, QueryParserError> literal_by_type(const Triplet& triplet,
                                                                              const FieldEntry& entry,
                                                                              const UserInputLiteral& literal) {
    const FieldTypeKind kind = entry.field_type().kind();
    const std::string& text = literal.phrase;
    std::vector<LogicalLiteral> literals;
    // The outer optional tells whether the type is handled here, the inner expected whether the
    // text parsed; both must be looked at before the term is taken.
    if (auto term = typed_term(triplet.field, kind, text, true)) {
      if (!*term) return tl::unexpected(std::move(term->error()));
      literals.push_back({std::move(**term)});
      return literals;
    }
    auto analyzer = this->analyzer(entry);
    if (!analyzer) return tl::unexpected(std::move(analyzer.error()));
    // Matters for several tokens only: a single term can be looked up without positions, a phrase
    // cannot.
    const bool positions = entry.field_type().index_record_option() == IndexOption::WithFreqsAndPositions;
    if (kind == FieldTypeKind::Str) {
      auto terms = analyze(**analyzer, text, [&](std::string_view token) {
        return Term::from_field_text(triplet.field, token);
      });
      // The text new york, split into new at 0 and york at 1, becomes the phrase 0:new 1:york. The
      // test for more than one term upholds the two-term minimum that the conversion asserts.
      if (terms.size() > 1) {
        if (!positions) return tl::unexpected(QueryParserError::field_does_not_have_positions_indexed(entry.name()));
        literals.push_back({LogicalPhrase{std::move(terms), literal.slop, literal.prefix}});
        return literals;
      }
      // Reached with zero or one token, where there is no phrase whose last word could be a
      // prefix.
      if (literal.prefix) {
        return tl::unexpected(QueryParserError::phrase_prefix_requires_at_least_two_terms(
            text, entry.field_type().text_indexing()->tokenizer.name()));
      }
      // Text without tokens gives an empty list and no error, so the field simply adds nothing.
      if (!terms.empty()) literals.push_back({std::move(terms.front().second)});
      return literals;
    }
    auto path_term = json_path_term(triplet, entry);
    if (!path_term) return tl::unexpected(std::move(path_term.error()));
    // The schema does not fix the type of a value inside JSON, so the text is tried as a typed
    // value and, below, as analyzed text. When both succeed, the caller joins them as
    // alternatives.
    if (auto typed = json_utils::json_term_from_text(*path_term, text, true)) literals.push_back({std::move(*typed)});
    auto terms = analyze(**analyzer, text, [&](std::string_view token) {
      // Each token needs its own copy of the path prefix, since appending changes the term.
      Term term = *path_term;
      term.append_type_and_str(token);
      return term;
    });
    if (terms.size() <= 1) {
      for (auto& [position, term] : terms) literals.push_back({std::move(term)});
      return literals;
    }
    if (!positions) return tl::unexpected(QueryParserError::field_does_not_have_positions_indexed(entry.name()));
    literals.push_back({LogicalPhrase{std::move(terms), 0, false}});
    return literals;
  }

  // Makes the single term for a range bound or a set element. Unlike a literal it must come down
  // to exactly one term, so there is no phrase and no list of alternatives.
  tl::expected<Term, QueryParserError> boundary_term(Field field, std::string_view json_path,
                                                     std::string_view text) {
    const FieldEntry& entry = schema().get_field_entry(field);
    const FieldType& type = entry.field_type();
    // A field without postings still passes when it is fast and its value type is neither facet
    // nor bytes. An unindexed fast u64 field is accepted, an unindexed field that is not fast is
    // refused.
    if (!entry.is_indexed() && !(entry.is_fast() && is_fast_range_type(type.value_type()))) {
      return tl::unexpected(QueryParserError::field_not_indexed(entry.name()));
    }
    if (!json_path.empty() && type.kind() != FieldTypeKind::JsonObject) {
      return tl::unexpected(
          QueryParserError::unsupported_query("Json path is not supported for field " + debug_quote(entry.name())));
    }
    // False keeps dates untruncated, so a bound is compared at the precision it was written with.
    if (auto term = typed_term(field, type.kind(), text, false)) return std::move(*term);
    if (type.kind() == FieldTypeKind::Str) {
      auto analyzer = this->analyzer(entry);
      if (!analyzer) return tl::unexpected(std::move(analyzer.error()));
      auto terms = analyze(**analyzer, text, [&](std::string_view token) { return Term::from_field_text(field, token); });
      // Zero tokens are refused as well as several, because neither leaves one term to compare
      // with; the error lists the terms found.
      if (terms.size() == 1) return std::move(terms.front().second);
      std::vector<Term> listed;
      for (auto& [position, term] : terms) listed.push_back(std::move(term));
      return tl::unexpected(QueryParserError::unsupported_query(
          "Range query boundary cannot have multiple tokens: " + debug_quote(text) + " " + terms_debug_text(listed) +
          "."));
    }
    Triplet triplet{field, std::string(json_path)};
    auto path_term = json_path_term(triplet, entry);
    if (!path_term) return tl::unexpected(std::move(path_term.error()));
    if (auto typed = json_utils::json_term_from_text(*path_term, text, false)) return std::move(*typed);
    // Text that is no typed value is appended as it stands, without the analyzer, so its case and
    // spaces count, unlike a bound on a Str field.
    path_term->append_type_and_str(text);
    return std::move(*path_term);
  }

  // The field and path a range or set names; records the error when none.
  std::optional<FieldAndPath> bounded_field(const std::optional<std::string>& name, std::string_view kind) {
    if (!name) {
      record(QueryParserError::unsupported_query(std::string(kind) + " query need to target a specific field."));
      return std::nullopt;
    }
    auto found = schema().find_field(*name);
    if (!found) record(QueryParserError::field_does_not_exist(*name));
    // Empty after a recorded error, so callers only have to test the result.
    return found;
  }

  TermBound bound(const FieldAndPath& target, const UserInputBound& bound) {
    // A bare * means no limit even when the bound was marked inclusive or exclusive.
    if (bound.kind == UserInputBound::Kind::Unbounded || bound.text == "*") return TermBound::unbounded();
    auto term = boundary_term(target.field, target.json_path, bound.text);
    if (!term) {
      record(std::move(term.error()));
      // A bad bound opens its side instead of losing the whole range: on a u64 field, [5 TO abc]
      // becomes [5 TO *] with one error. The strict parser refuses the query because of that
      // error.
      return TermBound::unbounded();
    }
    return bound.kind == UserInputBound::Kind::Inclusive ? TermBound::included(std::move(*term))
                                                         : TermBound::excluded(std::move(*term));
  }

  std::optional<LogicalAst> range(const query_grammar::UserInputRange& range) {
    auto target = bounded_field(range.field, "Range");
    if (!target) return std::nullopt;
    // Lower before upper, so that when both are bad the strict parser reports the lower one.
    TermBound lower = bound(*target, range.lower);
    TermBound upper = bound(*target, range.upper);
    // Keeps the rule that a LogicalRange has a limit on at least one side; the caller puts an
    // empty clause in its place.
    if (lower.is_unbounded() && upper.is_unbounded()) return std::nullopt;
    return LogicalAst::leaf({LogicalRange{std::move(lower), std::move(upper)}});
  }

  std::optional<LogicalAst> set(const query_grammar::UserInputSet& set) {
    auto target = bounded_field(set.field, "Set");
    if (!target) return std::nullopt;
    LogicalSet result;
    for (const std::string& element : set.elements) {
      auto term = boundary_term(target->field, target->json_path, element);
      if (term) {
        result.elements.push_back(std::move(*term));
      } else {
        // A bad element is left out and the others stay, so in lenient parsing the set may end up
        // smaller or even empty.
        record(std::move(term.error()));
      }
    }
    return LogicalAst::leaf({std::move(result)});
  }

  const QueryParser& parser_;
  // Kept in the order met, since the strict parser reports the front one; literal() may cut its
  // own errors off the tail again.
  std::vector<QueryParserError> errors_;
  // A list, so that the analyzers handed out stay where they are.
  std::list<std::pair<std::string, TextAnalyzer>> analyzers_;
};

QueryParser::QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(std::move(tokenizers)) {}

std::pair<LogicalAst, std::vector<QueryParserError>> QueryParser::compute_logical_ast(
    const UserInputAst& user_input) const {
  // A new resolver for each call holds the changing state, which lets this method stay const.
  Resolver resolver(*this);
  LogicalAst tree = resolver.tree(user_input);
  const LogicalClause* top = tree.as_clause();
  // Excluding needs something to exclude from, so a tree of exclusions alone is an error. An empty
  // top clause also counts as only excluded, but is exempt here: it stands for text that resolved
  // to nothing.
  if (!(top != nullptr && top->items.empty()) && tree.only_excluded()) {
    resolver.record(QueryParserError::all_but_query_forbidden());
    LogicalAst* node = &tree;
    while (auto* boost = std::get_if<LogicalBoost>(&node->node)) node = &*boost->inner;
    // The loop above strips boosts, and a tree that is only excluded cannot end in a leaf, so a
    // clause is found here. For the lenient parser (-a) becomes (-a ?*), which matches the
    // documents without a.
    if (auto* clause = node->as_clause()) clause->items.push_back({Occur::Should, LogicalAst::leaf({LogicalAll{}})});
  }
  return {std::move(tree), resolver.take_errors()};
}

QueryPtr QueryParser::convert_to_query(LogicalAst logical) const {
  return logical_ast_to_query(std::move(logical), fuzzy_);
}

tl::expected<QueryPtr, QueryParserError> QueryParser::parse_query(std::string_view query) const {
  auto user_input = query_grammar::parse_query(query);
  if (!user_input) return tl::unexpected(QueryParserError::syntax_error(std::move(user_input.error().query)));
  auto [tree, errors] = compute_logical_ast(*user_input);
  // Errors after the first are dropped, and no query is built even if part of the tree resolved.
  if (!errors.empty()) return tl::unexpected(std::move(errors.front()));
  // Simplifying merges clauses of equal occur before they turn into nested boolean queries; what
  // is left empty is trimmed in the conversion.
  return convert_to_query(simplify(std::move(tree)));
}

// Builds a query whatever the errors, so callers must look at the list to learn whether parts of
// the text were left out.
std::pair<QueryPtr, std::vector<QueryParserError>> QueryParser::parse_query_lenient(std::string_view query) const {
  auto parsed = query_grammar::parse_query_lenient(query);
  std::vector<QueryParserError> errors;
  errors.reserve(parsed.errors.size());
  for (const auto& error : parsed.errors) {
    errors.push_back(QueryParserError::syntax_error(error.message + " at position " + std::to_string(error.position)));
  }
  auto [tree, tree_errors] = compute_logical_ast(parsed.ast);
  // Syntax errors come first in the result, followed by those from resolving against the schema.
  for (auto& error : tree_errors) errors.push_back(std::move(error));
  // The tree is converted without simplifying, so its nesting is kept; empty clauses still
  // disappear, because the conversion trims.
  return {convert_to_query(std::move(tree)), std::move(errors)};
}

}  // namespace korvane
