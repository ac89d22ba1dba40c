// The checks the rule tests share (every rule but x86's): each engine on a
// block framed by guard bytes, each way against the model and back, at
// every short length, with the hand-checked cases deep inside the vector
// path; and the C interface's one-shot, stream and part calls however cut.
// A rule's test keeps its generators, its cases and the tests only it has,
// and hands these its engine call, its model and its rule. Every check
// traces what it did (the case, the direction, the length and the offset);
// the engine is in the test's name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "branchconv/branchconv.h"
#include "dispatch.h"
#include "harness.h"
#include "test_data.h"

namespace branchconv::testing {

// An engine as a test's parameter, printed and named by its name.
template <class Engine>
struct EngineParam {
  const Engine* engine;
};
template <class Engine>
void PrintTo(const EngineParam<Engine>& param, std::ostream* os) {
  *os << param.engine->name;
}
struct EngineName {
  template <class Engine>
  std::string operator()(const ::testing::TestParamInfo<EngineParam<Engine>>& info) const {
    return info.param.engine->name;
  }
};

// Every engine of the build, then the test's own `more`.
template <class Engine>
std::vector<EngineParam<Engine>> engine_params(EngineListOf<Engine> engines,
                                               std::initializer_list<const Engine*> more = {}) {
  std::vector<EngineParam<Engine>> params;
  for (const Engine& engine : engines) params.push_back({&engine});
  for (const Engine* engine : more) params.push_back({engine});
  return params;
}

// The fixture of a rule's engine tests: an engine whose instruction sets
// the host lacks is skipped.
template <class Engine>
class EngineTest : public ::testing::TestWithParam<EngineParam<Engine>> {
 protected:
  void SetUp() override {
    if (!engine().runs_here()) GTEST_SKIP() << "this host lacks the engine's instruction sets";
  }
  const Engine& engine() const { return *this->GetParam().engine; }
};

// An engine list holds each name once, ends with the portable engine, and
// its best engine runs here.
template <class Engine>
void expect_listed_once_best_first_portable_last(EngineListOf<Engine> engines, const Engine& best) {
  std::vector<std::string> names;
  for (const Engine& engine : engines) names.push_back(engine.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_TRUE(best.runs_here());
}

// `convert(data, size)` (a block conversion's final bytes) on a copy of
// `input` with `guard_length` bytes before and after it, all the frame
// filled with `guard` over and over (an instruction a read past the block
// would convert); checks that the guards survive and that the final bytes
// are `expected_final`. Returns the converted input.
template <class Convert>
Bytes run_framed(const Bytes& guard, size_t guard_length, const Bytes& input, size_t expected_final,
                 uint64_t offset, Convert convert) {
  Bytes framed(guard_length + input.size() + guard_length);
  for (size_t i = 0; i < framed.size(); ++i) framed[i] = guard[i % guard.size()];
  const Bytes framing = framed;
  const auto at = static_cast<long>(guard_length);
  std::copy(input.begin(), input.end(), framed.begin() + at);
  const uint32_t final_bytes =
      convert(framed.data() + guard_length, static_cast<uint32_t>(input.size()));
  EXPECT_TRUE(std::equal(framed.begin(), framed.begin() + at, framing.begin()))
      << "wrote before the buffer";
  EXPECT_TRUE(std::equal(framed.end() - at, framed.end(), framing.end() - at))
      << "wrote past the buffer";
  EXPECT_EQ(final_bytes, expected_final) << "final bytes of " << input.size() << " at " << offset;
  return Bytes(framed.begin() + at, framed.end() - at);
}

// Where a block on the 4-byte grid from stream offset `offset` stops being
// final: after its last whole word; the whole block when it holds none.
inline size_t whole_words_end(size_t size, uint64_t offset) {
  const size_t first = (4 - offset % 4) % 4;
  return size <= first ? size : first + (size - first) / 4 * 4;
}

// `run(direction, input, offset)` each way against `model` (called alike),
// and the other way back to the input. `what` leads the trace where a test
// runs several rules.
template <class Run, class Model>
void check_both_ways(const Bytes& input, uint64_t offset, Run run, Model model,
                     const std::string& what = "") {
  for (Direction first : {Direction::encode, Direction::decode}) {
    SCOPED_TRACE(::testing::Message()
                 << what << (what.empty() ? "" : " ") << (first == Direction::encode ? "c" : "d")
                 << ", length " << input.size() << ", offset " << offset);
    const Bytes once = run(first, input, offset);
    ASSERT_EQ(once, model(first, input, offset));
    ASSERT_EQ(run(opposite(first), once, offset), input);
  }
}

// Each case `keep` keeps, through `convert(direction, input, offset)`,
// against its worked-out bytes; returns how many it checked. A case is any
// record with HandCase's members (hand_case.h).
template <class Case, class Convert, class Keep>
int expect_hand_checked(const std::vector<Case>& cases, Convert convert, Keep keep) {
  int checked = 0;
  for (const Case& c : cases) {
    if (!keep(c)) continue;
    SCOPED_TRACE(c.why);
    EXPECT_EQ(to_hex(convert(c.direction, hex(c.input), c.offset)), c.expected);
    ++checked;
  }
  return checked;
}
template <class Case, class Convert>
int expect_hand_checked(const std::vector<Case>& cases, Convert convert) {
  return expect_hand_checked(cases, convert, [](const Case&) { return true; });
}

// The C one-shot call with `rule` on each case that starts a stream at 0
// and that `keep` keeps; returns how many it checked.
template <class Case, class Keep>
int expect_one_shot_hand_checked(const std::vector<Case>& cases, branchconv_rule rule, Keep keep) {
  const auto one_shot = [rule](Direction direction, Bytes data, uint64_t) {
    EXPECT_EQ(branchconv_convert(data.data(), data.size(), c_direction(direction), rule),
              BRANCHCONV_OK);
    return data;
  };
  return expect_hand_checked(cases, one_shot,
                             [&keep](const Case& c) { return c.offset == 0 && keep(c); });
}
template <class Case>
int expect_one_shot_hand_checked(const std::vector<Case>& cases, branchconv_rule rule) {
  return expect_one_shot_hand_checked(cases, rule, [](const Case&) { return true; });
}

// `offsets`, then 2^power + delta for each power and delta: where a lost
// high bit of an offset shows.
inline std::vector<uint64_t> offsets_near_powers(std::vector<uint64_t> offsets,
                                                 std::initializer_list<int> powers,
                                                 std::initializer_list<int> deltas) {
  for (int power : powers) {
    for (int delta : deltas) {
      offsets.push_back((uint64_t{1} << power) +
                        static_cast<uint64_t>(static_cast<int64_t>(delta)));
    }
  }
  return offsets;
}

// `check(length, offset)` for every length from 0 to `most` at each offset,
// the offsets outermost.
template <class Check>
void every_length_at_each_offset(const std::vector<uint64_t>& offsets, size_t most, Check check) {
  for (uint64_t offset : offsets) {
    for (size_t length = 0; length <= most; ++length) check(length, offset);
  }
}

// Where the whole hand-checked cases go in a buffer of 1024 bytes: at 256
// and every `step` bytes up to 256 + `span`, in every lane of a vector and
// across the loops' edges, the buffer beginning where the case lands at its
// own offset modulo `period`.
struct DeepPlaces {
  size_t step;
  size_t span;
  uint64_t period;
  // Whether the rule converts each word on its grid on its own, so that the
  // worked-out bytes go into the model's bytes of the filler alone; else
  // (a walk, whose place depends on what came before) the model runs over
  // the filler with the case, and must give the worked-out bytes there.
  bool grid;
};
constexpr size_t kDeepLength = 1024;

// Each whole case that `keep` keeps, put at each of `places` into the
// filler `fill(at)` (kDeepLength bytes) gives; `run` (called as `model`)
// must give the model's bytes with the case's worked-out bytes, and take
// them back.
template <class Case, class Keep, class Fill, class Model, class Run>
void expect_whole_cases_deep_inside(const std::vector<Case>& cases, Keep keep,
                                    const DeepPlaces& places, Fill fill, Model model, Run run) {
  for (const Case& c : cases) {
    if (!c.whole || !keep(c)) continue;
    const Bytes input = hex(c.input), expected = hex(c.expected);
    for (size_t at = 256; at < 256 + places.span; at += places.step) {
      SCOPED_TRACE(::testing::Message() << c.why << ", at " << at);
      Bytes before = fill(at);
      const uint64_t start = c.offset + places.period * 4 - at;
      const auto place = before.begin() + static_cast<long>(at);
      Bytes after;
      if (places.grid) {
        after = model(c.direction, before, start);
        std::copy(input.begin(), input.end(), place);
        std::copy(expected.begin(), expected.end(), after.begin() + static_cast<long>(at));
      } else {
        std::copy(input.begin(), input.end(), place);
        after = model(c.direction, before, start);
        ASSERT_TRUE(
            std::equal(expected.begin(), expected.end(), after.begin() + static_cast<long>(at)))
            << "the model does not reach the case from the filler";
      }
      ASSERT_EQ(run(c.direction, before, start), after);
      ASSERT_EQ(run(opposite(c.direction), after, start), before);
    }
  }
}

// `filler` over and over from the buffer's first byte, or from `phase`
// bytes into it, kDeepLength bytes.
inline Bytes repeated(const Bytes& filler, size_t phase = 0) {
  Bytes out(kDeepLength);
  for (size_t i = 0; i < out.size(); ++i) out[i] = filler[(i + phase) % filler.size()];
  return out;
}

// Ways to cut a stream into calls: byte by byte, across words, empty calls
// among others, and long pieces.
inline const std::vector<std::vector<size_t>>& cut_lists() {
  static const std::vector<std::vector<size_t>> lists = {
      {1}, {2}, {3}, {5}, {0, 7}, {4}, {6, 1, 0, 9}, {64}, {65, 3}, {1000, 1}};
  return lists;
}

// The C one-shot call, the C stream and the internal stream with `rule`,
// cut by each of `cuts`, against the rule's model of the whole stream; and
// the C part call, however cut, from each of `part_offsets` against the
// model from there.
inline void expect_streams_and_parts_equal_model(const Bytes& input, const Rule& rule,
                                                 const std::vector<std::vector<size_t>>& cuts,
                                                 const std::vector<uint64_t>& part_offsets) {
  const branchconv_rule c = c_rule(rule);
  for (Direction d : {Direction::encode, Direction::decode}) {
    const branchconv_direction cd = c_direction(d);
    const Bytes whole = window_model(d, input, rule);
    Bytes one_shot = input;
    ASSERT_EQ(branchconv_convert(one_shot.data(), one_shot.size(), cd, c), BRANCHCONV_OK);
    EXPECT_EQ(one_shot, whole);
    for (const auto& cut : cuts) {
      SCOPED_TRACE(::testing::Message() << "first cut " << cut[0]);
      const Driven streamed = drive_c_stream(cd, c, input, cut);
      EXPECT_EQ(streamed.broken, "");
      EXPECT_EQ(streamed.bytes, whole);
      const Driven internal = drive_stream(d, input, rule, cut);
      EXPECT_EQ(internal.broken, "");
      EXPECT_EQ(internal.bytes, whole);
      for (uint64_t offset : part_offsets) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        const Driven parts = drive_c_parts(cd, c, input, offset, cut);
        EXPECT_EQ(parts.broken, "");
        EXPECT_EQ(parts.bytes, window_model(d, input, rule, offset));
      }
    }
  }
}

// A case of parts cut after every byte: the first part's final bytes when
// cut after 0, 1, ... bytes, and the bytes once the rest has come.
struct PartCutCase {
  const char* why;
  uint64_t offset;
  const char* input;
  const char* expected;
  std::vector<size_t> final_at_cut;
};

// Each case encoded with `rule` in two parts cut after every byte: the
// first part's final bytes, then the rest from there, must give the
// worked-out bytes.
inline void expect_parts_cut_anywhere_convert_as_one(const std::vector<PartCutCase>& cases,
                                                     branchconv_rule rule) {
  for (const PartCutCase& c : cases) {
    const Bytes input = hex(c.input);
    ASSERT_EQ(c.final_at_cut.size(), input.size() + 1) << c.why;
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << c.why << ", cut at " << cut);
      Bytes data = input;
      size_t first = 99, second = 99;
      ASSERT_EQ(
          branchconv_convert_part(data.data(), cut, c.offset, BRANCHCONV_ENCODE, rule, &first),
          BRANCHCONV_OK);
      EXPECT_EQ(first, c.final_at_cut[cut]);
      ASSERT_LE(first, cut);
      ASSERT_EQ(branchconv_convert_part(data.data() + first, data.size() - first, c.offset + first,
                                        BRANCHCONV_ENCODE, rule, &second),
                BRANCHCONV_OK);
      EXPECT_EQ(to_hex(data), c.expected);
    }
  }
}

}  // namespace branchconv::testing
