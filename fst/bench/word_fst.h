#pragma once

// The transducer of a benchmark's word list.

#include <algorithm>
#include <string>
#include <vector>

#include "common/src/write.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"

namespace korvane::bench_support {

// Sorts `words` and drops repeats, then maps each word to its ordinal.
inline Fst ordinal_fst(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  VecWriter sink;
  auto builder = FstBuilder::create(sink);
  for (size_t i = 0; i < words.size(); ++i) (void)builder->insert(words[i], i);
  (void)builder->finish();
  return *Fst::open(OwnedBytes(sink.take()));
}

}  // namespace korvane::bench_support
