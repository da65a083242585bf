#pragma once
// The seventeen query-parser error classes: JavaScript mirrors of the kinds
// of QueryParserError, each with accessors of its payload and a toString.
// They have no constructor and the module makes no instance of them: parser
// failures reach JavaScript as plain errors (Index.parseQuery) or as texts
// (Index.parseQueryLenient).
#include <vector>

#include "addon/src/class_frame.h"

namespace korvane::addon {

// In the order of the kinds.
std::vector<ClassSpec> parser_error_classes();

}  // namespace korvane::addon
