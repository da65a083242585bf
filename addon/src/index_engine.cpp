/*
 * Makes the engine-level choices for the add-on's indexes: where an index is stored, whether it is
 * opened or created, which analyzers it gets, and how many threads write it. Failures travel as
 * return values in two forms, a plain message in OpenFailure or a full engine error. Apart from
 * the constant analyzer table nothing is shared between the functions, so the caller sets their
 * order.
 */
#include "addon/src/index_engine.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "engine/src/directory/mmap_directory.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "unicode/unistr.h"

namespace korvane::addon {

namespace {

// Pairs the name under which an analyzer is registered, and which a schema can then refer to, with
// the language of its stemmer.
struct StemmingAnalyzer {
  const char* name;
  Language language;
};

// English is missing: the default registry already holds "en_stem".
constexpr std::array<StemmingAnalyzer, 17> kStemmingAnalyzers = {{
    {"ar_stem", Language::Arabic},
    {"da_stem", Language::Danish},
    {"nl_stem", Language::Dutch},
    {"fi_stem", Language::Finnish},
    {"fr_stem", Language::French},
    {"de_stem", Language::German},
    {"el_stem", Language::Greek},
    {"hu_stem", Language::Hungarian},
    {"it_stem", Language::Italian},
    {"no_stem", Language::Norwegian},
    {"pt_stem", Language::Portuguese},
    {"ro_stem", Language::Romanian},
    {"ru_stem", Language::Russian},
    {"es_stem", Language::Spanish},
    {"sv_stem", Language::Swedish},
    {"ta_stem", Language::Tamil},
    {"tr_stem", Language::Turkish},
}};

OpenFailure engine_failure(const KorvaneError& error) { return OpenFailure{error.message()}; }

// Keeps only the directory error's own text. open_existing_index does not use this helper because
// it has to wrap the same error in a KorvaneError.
tl::expected<MmapDirectory, OpenFailure> open_directory(const std::string& path) {
  auto directory = MmapDirectory::open(path);
  if (!directory) return tl::unexpected(OpenFailure{directory.error().message()});
  return std::move(*directory);
}

}  // namespace

tl::expected<Index, OpenFailure> open_or_create_index(const Schema& schema, const std::optional<std::string>& path,
                                                      bool reuse) {
  // Without a path, `reuse` has no effect: there is nothing in memory to reopen, so the index is
  // new each time.
  if (!path) {
    Result<Index> index = Index::create_in_ram(schema);
    if (!index) return tl::unexpected(engine_failure(index.error()));
    return std::move(*index);
  }
  auto directory = open_directory(*path);
  if (!directory) return tl::unexpected(std::move(directory.error()));
  // The engine takes the directory through an owning pointer, so the opened one is moved to the
  // heap and given away; it is not usable here after the next call.
  auto boxed = std::make_unique<MmapDirectory>(std::move(*directory));
  Result<Index> index = reuse ? Index::open_or_create(std::move(boxed), schema)
                              : IndexBuilder().set_schema(schema).create(std::move(boxed));
  if (!index) return tl::unexpected(engine_failure(index.error()));
  return std::move(*index);
}

Result<Index> open_existing_index(const std::string& path) {
  auto directory = MmapDirectory::open(path);
  if (!directory) return make_error(KorvaneError(std::move(directory.error())));
  return Index::open(std::make_unique<MmapDirectory>(std::move(*directory)));
}

tl::expected<bool, OpenFailure> index_exists(const std::string& path) {
  auto directory = open_directory(path);
  if (!directory) return tl::unexpected(std::move(directory.error()));
  auto exists = Index::exists(*directory);
  if (!exists) return tl::unexpected(engine_failure(exists.error()));
  return *exists;
}

void register_stemming_analyzers(const Index& index) {
  for (const StemmingAnalyzer& analyzer : kStemmingAnalyzers) {
    index.tokenizers().register_tokenizer(analyzer.name, stemming_analyzer(analyzer.language));
  }
}

// The word is lowercased first, so "OnCommit" becomes "oncommit" and matches. Spelling variants
// outside the list, such as "on_commit", yield no policy, and the caller turns that into an error.
std::optional<ReloadPolicy> parse_reload_policy(std::string_view word) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toLower()
      .toUTF8String(lowered);
  if (lowered == "commit" || lowered == "on-commit" || lowered == "oncommit") return ReloadPolicy::OnCommit;
  if (lowered == "manual") return ReloadPolicy::Manual;
  return std::nullopt;
}

Result<uint64_t> available_processors() {
  // Masks wider than the default set need a set sized for them.
  for (int num_cpus = CPU_SETSIZE; num_cpus <= (1 << 20); num_cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(num_cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(num_cpus);
    CPU_ZERO_S(size, set);
    const int status = sched_getaffinity(0, size, set);
    // Saved at once, because the calls that follow, CPU_FREE included, may change errno.
    const int error = errno;
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    // Reports at least 1, so an empty mask cannot yield zero processors.
    if (status == 0) return static_cast<uint64_t>(std::max(count, 1));
    if (error != EINVAL) return make_error(KorvaneError(IoError::from_os(error)));
  }
  // Reached when even the widest set was refused or when a set could not be allocated; both are
  // reported as EINVAL.
  return make_error(KorvaneError(IoError::from_os(EINVAL)));
}

uint64_t writer_threads(uint64_t heap, std::optional<uint32_t> requested, uint64_t processors) {
  // An explicit count is returned unchanged: neither the processor count, the limit of 8 nor the
  // heap size is applied to it here.
  if (requested && *requested != 0) return *requested;
  // With 32 processors and a heap of 128,000,000 bytes this starts at 8 threads of 16,000,000
  // bytes each. If that share is below the minimum, the count becomes the number of whole minimum
  // shares in the heap. The lower bound of 1 also keeps the division from having a zero divisor.
  uint64_t threads = std::max<uint64_t>(1, std::min(processors, kMaxDefaultWriterThreads));
  if (heap / threads < kMinMemoryBudgetPerThread) threads = std::max<uint64_t>(1, heap / kMinMemoryBudgetPerThread);
  return threads;
}

}  // namespace korvane::addon
