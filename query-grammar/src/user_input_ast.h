#pragma once
// The tree a query string reads into, before any schema is looked at: field
// names, values and bounds as the user wrote them, quoting, slop, prefix
// marks, boosts and occur marks. Owns all its texts; copies are deep.
//
//   «title:(a b) -c^2» reads as
//   (title:a title:b -c^2)    (the debug_text form below)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query-grammar/src/box.h"

namespace korvane::query_grammar {

// How a clause item takes part; the engine numbers them the same way.
enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };

enum class Delimiter : uint8_t { SingleQuotes, DoubleQuotes, Unquoted };

struct UserInputBound {
  enum class Kind : uint8_t { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string text;

  static UserInputBound inclusive(std::string text) { return {Kind::Inclusive, std::move(text)}; }
  static UserInputBound exclusive(std::string text) { return {Kind::Exclusive, std::move(text)}; }
  static UserInputBound unbounded() { return {Kind::Unbounded, {}}; }

  // The text, "*" when unbounded.
  std::string_view term_str() const { return kind == Kind::Unbounded ? std::string_view("*") : text; }
  bool operator==(const UserInputBound&) const = default;
};

struct UserInputLiteral {
  std::optional<std::string> field_name;
  // Quotes removed, escapes resolved; may be empty.
  std::string phrase;
  Delimiter delimiter = Delimiter::Unquoted;
  uint32_t slop = 0;
  bool prefix = false;
  bool operator==(const UserInputLiteral&) const = default;
};

struct UserInputAll {
  bool operator==(const UserInputAll&) const = default;
};
struct UserInputRange {
  std::optional<std::string> field;
  UserInputBound lower;
  UserInputBound upper;
  bool operator==(const UserInputRange&) const = default;
};
struct UserInputSet {
  std::optional<std::string> field;
  std::vector<std::string> elements;
  bool operator==(const UserInputSet&) const = default;
};
// Invariant: always has a field.
struct UserInputExists {
  std::string field;
  bool operator==(const UserInputExists&) const = default;
};

struct UserInputLeaf {
  std::variant<UserInputLiteral, UserInputAll, UserInputRange, UserInputSet, UserInputExists> kind;
  bool operator==(const UserInputLeaf&) const = default;
};

// Gives the leaf the field read before it. An Exists leaf needs one: the
// grammars never call this for Exists without a name.
UserInputLeaf set_field(UserInputLeaf leaf, std::optional<std::string> field);

struct UserInputAst;
struct UserInputClauseItem;

struct UserInputClause {
  std::vector<UserInputClauseItem> items;
};
struct UserInputBoost {
  Box<UserInputAst> inner;
  double factor;
};

struct UserInputAst {
  std::variant<UserInputClause, UserInputBoost, UserInputLeaf> node;

  static UserInputAst empty_query();
  static UserInputAst leaf(UserInputLeaf leaf);
  static UserInputAst boost(UserInputAst inner, double factor);
  static UserInputAst clause(std::vector<UserInputClauseItem> items);
  // A clause of the single item (MustNot, tree).
  static UserInputAst negate(UserInputAst tree);

  const UserInputClause* as_clause() const { return std::get_if<UserInputClause>(&node); }
  const UserInputBoost* as_boost() const { return std::get_if<UserInputBoost>(&node); }
  const UserInputLeaf* as_leaf() const { return std::get_if<UserInputLeaf>(&node); }

  // Gives `field` to every leaf below that names none (All becomes Exists);
  // fields already present win.
  void set_default_field(const std::string& field);

  // Compact form for tests and diagnostics:
  //   Clause      "(" items joined by " " ")", "()" when empty; an item is its
  //               occur ("+" Must, "-" MustNot, "?" Should, nothing when none)
  //               then its subtree
  //   Boost       subtree "^" factor
  //   Literal     [field ":"] text, quoted '...' or "..." as written (a quote
  //               or backslash inside escaped), then "~" slop and "*" prefix
  //   All         "*"
  //   Range       [field ":"] "[" or "{", lower, " TO ", upper, "]" or "}";
  //               an unbounded side prints as {* or *}
  //   Set         [field ":"] "IN [" elements, each double-quoted, "]"
  //   Exists      "exists(" field ")"
  std::string debug_text() const;
};

struct UserInputClauseItem {
  std::optional<Occur> occur;
  UserInputAst ast;
};

// At the root only: an item without occur whose subtree is a clause of one
// item is replaced by that item. Both grammars apply it once to their tree.
UserInputAst simplify_single_clauses(UserInputAst tree);

}  // namespace korvane::query_grammar
