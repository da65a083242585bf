#pragma once

// The glosses of WordNet (Debian's wordnet-base, /usr/share/wordnet): the
// first lemma of a synset as title, its gloss as body, its lexical file as
// facet, its offset as a fast field. Empty when the package is missing.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::bench_support {

// Why a benchmark over the corpus skips when corpus() is empty.
inline constexpr const char* kCorpusMissing =
    "WordNet glosses not found under /usr/share/wordnet (install wordnet-base)";

struct Synset {
  std::string title;
  std::string gloss;
  std::string lexical_file;
  uint64_t offset;
};

inline const std::vector<Synset>& corpus() {
  static const std::vector<Synset> synsets = [] {
    std::vector<Synset> read;
    for (const char* part : {"noun", "verb", "adj", "adv"}) {
      std::ifstream in(std::string("/usr/share/wordnet/data.") + part);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == ' ') continue;
        const size_t bar = line.find(" | ");
        if (bar == std::string::npos) continue;
        // offset lex_filenum ss_type w_cnt word ...
        size_t start = 0;
        std::vector<std::string> fields;
        while (fields.size() < 5) {
          const size_t end = line.find(' ', start);
          if (end == std::string::npos) break;
          fields.push_back(line.substr(start, end - start));
          start = end + 1;
        }
        if (fields.size() < 5) continue;
        Synset synset;
        synset.offset = std::stoull(fields[0]);
        synset.lexical_file = std::string("/") + part + "/" + fields[1];
        synset.title = fields[4];
        for (char& c : synset.title) c = c == '_' ? ' ' : c;
        synset.gloss = line.substr(bar + 3);
        read.push_back(std::move(synset));
      }
    }
    return read;
  }();
  return synsets;
}

}  // namespace korvane::bench_support
