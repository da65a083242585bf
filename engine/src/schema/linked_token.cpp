// Document values hold pre-tokenized text, whose JSON form and diagnostics
// are built in the tokenizer area, which links after this one. Compiling the
// source here too lets every executable that uses this area link; the linker
// takes whichever copy it meets first, and both define the same symbols, so
// one source per file keeps them from clashing.
#include "engine/src/tokenizer/token.cpp"
