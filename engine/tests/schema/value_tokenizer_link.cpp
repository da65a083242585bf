// Document values hold pre-tokenized text, whose JSON form and diagnostics
// live in the tokenizer area, an area built after this one. This test
// executable links only the schema area, so those three sources are compiled
// into it here.
#include "engine/src/tokenizer/pre_tokenized_json.cpp"
#include "engine/src/tokenizer/pre_tokenized_string.cpp"
#include "engine/src/tokenizer/token.cpp"
