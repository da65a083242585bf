#include "fst/src/regex/regex_dfa.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/src/assert.h"
#include "fst/src/regex/sparse_set.h"

namespace korvane {

namespace {

// Long chains of empty alternatives ("(?:){0,300000}") make every closure
// walk the whole program; without a bound on the walking, a pattern of a few
// hundred bytes would keep the caller busy for minutes. The largest automata
// of ordinary patterns ((?i)\w+: 844 states) take about 4 million steps,
// counting instructions scanned and instructions followed.
constexpr uint64_t kMaxFollowSteps = uint64_t{1} << 26;
// States that each hold most of a long program ("(?:a?){100000}") would take
// gigabytes; those of ordinary patterns hold a few thousand indexes together.
constexpr size_t kMaxHeldInsts = size_t{1} << 21;

}  // namespace

// Builds the automaton of one program; single-use.
class RegexDfaBuilder {
 public:
  RegexDfaBuilder(const std::vector<RegexInst>& program, uint64_t state_limit, uint64_t size_limit)
      : program_(program), state_limit_(state_limit), size_limit_(size_limit), set_(program.size()) {}

  RegexResult<RegexDfa> run() {
    follow(0);
    std::optional<uint32_t> start = cached_state();
    if (!start) return tl::unexpected(*error_);
    KV_ASSERT(*start == 0, "regex start state is not state 0");
    KV_ASSERT(dfa_.num_states() == 1, "regex program has no start instruction");
    // Most recently queued first.
    std::vector<uint32_t> worklist{0};
    queued_[0] = true;
    std::vector<uint32_t> insts;
    while (!worklist.empty()) {
      const uint32_t state = worklist.back();
      worklist.pop_back();
      const std::span<const uint32_t> held = dfa_.insts(state);
      insts.assign(held.begin(), held.end());
      // Bytes between two cuts meet the same Range instructions, so they share
      // one target.
      std::array<bool, 257> cut{};
      cut[0] = true;
      cut[256] = true;
      for (uint32_t i : insts) {
        const RegexInst& inst = program_[i];
        if (inst.kind == RegexInst::Kind::Range && inst.first <= inst.second) {
          cut[inst.first] = true;
          cut[inst.second + 1] = true;
        }
      }
      for (uint32_t b = 0; b < 256;) {
        uint32_t end = b + 1;
        while (!cut[end]) ++end;
        set_.clear();
        steps_ += insts.size();
        for (uint32_t i : insts) {
          const RegexInst& inst = program_[i];
          if (inst.kind == RegexInst::Kind::Range && inst.first <= b && b <= inst.second) follow(i + 1);
        }
        if (steps_ > kMaxFollowSteps) return tl::unexpected(RegexError::program_too_big(size_limit_));
        std::optional<uint32_t> target = RegexDfa::kNoState;
        if (set_.len() > 0) {
          target = cached_state();
          if (!target) return tl::unexpected(*error_);
        }
        for (uint32_t x = b; x < end; ++x) dfa_.transitions_[size_t{state} * 256 + x] = *target;
        if (*target != RegexDfa::kNoState && !queued_[*target]) {
          queued_[*target] = true;
          worklist.push_back(*target);
        }
        b = end;
      }
      if (dfa_.num_states() > state_limit_) return tl::unexpected(RegexError::automaton_too_big(state_limit_));
    }
    return std::move(dfa_);
  }

 private:
  // Adds the instructions reachable from `start` without reading a byte, in
  // depth-first order, Split's first target before its second. An explicit
  // stack, because chains of Splits can be as long as the program.
  void follow(uint32_t start) {
    if (set_.contains(start)) return;
    stack_.push_back(start);
    while (!stack_.empty()) {
      const uint32_t i = stack_.back();
      stack_.pop_back();
      ++steps_;
      if (set_.contains(i)) continue;
      set_.insert(i);
      const RegexInst& inst = program_[i];
      // Members only ever join the set, so skipping them here changes nothing.
      if (inst.kind == RegexInst::Kind::Jump) {
        if (!set_.contains(inst.first)) stack_.push_back(inst.first);
      } else if (inst.kind == RegexInst::Kind::Split) {
        if (!set_.contains(inst.second)) stack_.push_back(inst.second);
        if (!set_.contains(inst.first)) stack_.push_back(inst.first);
      }
    }
  }

  static uint64_t hash(std::span<const uint32_t> list) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint32_t v : list) h = (h ^ v) * 0x100000001b3ULL;
    return h ^ (h >> 29);
  }

  // The state standing for the Match and Range instructions of the set,
  // created when new; kNoState when there are none; none on failure.
  std::optional<uint32_t> cached_state() {
    candidate_.clear();
    bool is_match = false;
    for (size_t k = 0; k < set_.len(); ++k) {
      const uint32_t i = set_.at(k);
      const RegexInst::Kind kind = program_[i].kind;
      if (kind == RegexInst::Kind::Match) is_match = true;
      if (kind == RegexInst::Kind::Match || kind == RegexInst::Kind::Range) candidate_.push_back(i);
    }
    if (candidate_.empty()) return RegexDfa::kNoState;
    const uint64_t h = hash(candidate_);
    if (!slots_.empty()) {
      const size_t mask = slots_.size() - 1;
      for (size_t slot = h & mask;; slot = (slot + 1) & mask) {
        const uint32_t state = slots_[slot];
        if (state == RegexDfa::kNoState) break;
        const std::span<const uint32_t> held = dfa_.insts(state);
        if (std::equal(held.begin(), held.end(), candidate_.begin(), candidate_.end())) return state;
      }
    }
    const uint32_t state = dfa_.num_states();
    dfa_.inst_pool_.insert(dfa_.inst_pool_.end(), candidate_.begin(), candidate_.end());
    dfa_.inst_offsets_.push_back(static_cast<uint32_t>(dfa_.inst_pool_.size()));
    dfa_.matches_.push_back(is_match ? 1 : 0);
    dfa_.transitions_.resize(dfa_.transitions_.size() + 256, RegexDfa::kNoState);
    queued_.push_back(false);
    if (dfa_.inst_pool_.size() > kMaxHeldInsts) {
      error_ = RegexError::program_too_big(size_limit_);
      return std::nullopt;
    }
    insert_slot(state, h);
    return state;
  }

  void insert_slot(uint32_t state, uint64_t h) {
    if ((dfa_.num_states()) * 2 > slots_.size()) {
      std::vector<uint32_t> old = std::move(slots_);
      slots_.assign(old.empty() ? 64 : old.size() * 2, RegexDfa::kNoState);
      for (uint32_t s : old) {
        if (s != RegexDfa::kNoState) place(s, hash(dfa_.insts(s)));
      }
    }
    place(state, h);
  }

  void place(uint32_t state, uint64_t h) {
    const size_t mask = slots_.size() - 1;
    size_t slot = h & mask;
    while (slots_[slot] != RegexDfa::kNoState) slot = (slot + 1) & mask;
    slots_[slot] = state;
  }

  const std::vector<RegexInst>& program_;
  uint64_t state_limit_;
  uint64_t size_limit_;
  RegexDfa dfa_;
  SparseSet set_;
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> candidate_;
  std::vector<uint32_t> slots_;
  std::vector<bool> queued_;
  std::optional<RegexError> error_;
  uint64_t steps_ = 0;
};

RegexResult<RegexDfa> RegexDfa::build(const std::vector<RegexInst>& program, uint64_t state_limit,
                                      uint64_t size_limit) {
  return RegexDfaBuilder(program, state_limit, size_limit).run();
}

}  // namespace korvane
