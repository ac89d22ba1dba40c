/*
 * Runs the same bytes through a reference model and through the converters under test, so that
 * callers can compare the results. The table of rules ties the two sides together: it gives the
 * number that selects the C rule or the word model, and the limit on held bytes. The three drivers
 * share one loop, which cuts the input, makes a call, checks what the call promised and appends
 * the bytes it gave out. They end by collecting what was still held back, so the result covers the
 * whole stream.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "arm64_model.h"
#include "riscv_model.h"
#include "s390x_model.h"
#include "stream.h"
#include "thumb_model.h"
#include "word_model.h"

namespace branchconv::testing {
namespace {

// The size of the next piece: the next cut, no more than what is left.
size_t next_cut(const std::vector<size_t>& cuts, size_t i, size_t left) {
  // The list is cycled by the call count and must not be empty, since the index is taken modulo
  // its size. With cuts {0, 7} and 10 input bytes the pieces are 0, 7, 0 and 3.
  return std::min(cuts[i % cuts.size()], left);
}

// Later failures are often consequences of the first, so only the first description is kept.
void note(std::string& broken, const std::string& what) {
  if (broken.empty()) broken = what;
}

}  // namespace

const RuleEntry& entry_of(const Rule& rule) {
  for (const RuleEntry& entry : kRules) {
    if (entry.rule == rule) return entry;
  }
  // A rule not in the table would be tested as another one: the harness
  // ends the program instead.
  std::fprintf(stderr, "harness: a rule that is not in the table of rules\n");
  std::abort();
}

branchconv_rule c_rule(const ZoneTable& zones) {
  return c_rule(Rule{RuleFamily::x86, &zones, nullptr, nullptr});
}

branchconv_rule c_rule(const Rule& rule) {
  // The cast relies on the table's numbers being the values of the C enumeration.
  return static_cast<branchconv_rule>(entry_of(rule).number);
}

branchconv_direction c_direction(Direction direction) {
  return direction == Direction::encode ? BRANCHCONV_ENCODE : BRANCHCONV_DECODE;
}

Direction opposite(Direction direction) {
  return direction == Direction::encode ? Direction::decode : Direction::encode;
}

Bytes window_model(Direction direction, const Bytes& input, const ZoneTable& zones,
                   uint64_t start) {
  BranchFilter filter;
  filter.start_at(start);
  Bytes out;
  out.reserve(input.size());
  for (uint8_t b : input) {
    const int byte = direction == Direction::encode ? filter.push_encode(b, zones)
                                                    : filter.push_decode(b, zones);
    // A negative result means that the push gave out no byte, so output lags behind input until
    // the drain.
    if (byte >= 0) out.push_back(static_cast<uint8_t>(byte));
  }
  for (int byte = filter.drain(); byte >= 0; byte = filter.drain()) {
    out.push_back(static_cast<uint8_t>(byte));
  }
  return out;
}

Bytes window_model(Direction direction, const Bytes& input, const Rule& rule, uint64_t start) {
  switch (rule.family) {
    case RuleFamily::x86:
      return window_model(direction, input, *rule.zones, start);
    case RuleFamily::arm64:
      return arm64_model(direction, input, start);
    case RuleFamily::word:
      return word_model(entry_of(rule).number, direction, input, start);
    case RuleFamily::riscv:
      return riscv_model(direction, input, start);
    case RuleFamily::grid2:
      switch (rule.halves->kind) {
        case Grid2Kind::thumb:
          return thumb_model(direction, input, start);
        case Grid2Kind::s390x:
          return s390x_model(direction, input, start);
      }
      break;
  }
  // Reached for a family, or a kind of halves, that no case handles: the inner switch breaks out
  // to here rather than falling into another rule's model.
  std::abort();
}

Bytes run_window(BranchFilter& filter, Direction direction, Bytes data, const ZoneTable& zones) {
  // The size is narrowed to 32 bits, so the data must be shorter than 4 GiB. The vector is the
  // function's own copy, which leaves the caller's bytes unchanged.
  window_pass(filter, direction, data.data(), static_cast<uint32_t>(data.size()), zones);
  return data;
}

Driven drive_stream(Direction direction, const Bytes& input, const ZoneTable& zones,
                    const std::vector<size_t>& cuts) {
  // The temporary Rule lives until the called overload returns, and so outlasts the BranchStream
  // built from it there.
  return drive_stream(direction, input, Rule{RuleFamily::x86, &zones, nullptr, nullptr}, cuts);
}

Driven drive_stream(Direction direction, const Bytes& input, const Rule& rule,
                    const std::vector<size_t>& cuts) {
  BranchStream stream(direction, rule);
  const uint32_t most_held = entry_of(rule).most_held;
  Driven result;
  Bytes buffer;
  // The call count i moves on even when a piece is empty, which is how a zero in the cuts is
  // passed.
  for (size_t at = 0, i = 0; at < input.size(); ++i) {
    const auto size = static_cast<uint32_t>(next_cut(cuts, i, input.size() - at));
    buffer.assign(BranchStream::kHeadroom, 0xAA);
    buffer.insert(buffer.end(), input.begin() + static_cast<long>(at),
                  input.begin() + static_cast<long>(at + size));
    // The pointer is taken only after the insert, which may have moved the buffer. The returned
    // span is copied out before the next round refills that buffer.
    const ByteSpan done = stream.push(buffer.data() + BranchStream::kHeadroom, size);
    if (stream.held_count > most_held) note(result.broken, "holds more bytes than its rule needs");
    result.bytes.insert(result.bytes.end(), done.data, done.data + done.size);
    at += size;
  }
  const ByteSpan rest = stream.finish();
  result.bytes.insert(result.bytes.end(), rest.data, rest.data + rest.size);
  if (stream.offset != input.size()) note(result.broken, "ends at another offset than its length");
  return result;
}

Driven drive_c_stream(branchconv_direction direction, branchconv_rule rule, const Bytes& input,
                      const std::vector<size_t>& cuts) {
  constexpr uint8_t kGuard = 0xA5;
  Driven result;
  branchconv_stream stream;
  if (branchconv_stream_init(&stream, direction, rule) != BRANCHCONV_OK) {
    result.broken = "init refused";
    return result;
  }
  Bytes room;  // one buffer for all calls: the fuzzer makes many thousands
  for (size_t at = 0, i = 0; at < input.size(); ++i) {
    const size_t size = next_cut(cuts, i, input.size() - at);
    room.assign(size + BRANCHCONV_STREAM_SLACK + 16, kGuard);
    const size_t got = branchconv_stream_update(&stream, input.data() + at, size, room.data());
    if (got > size + BRANCHCONV_STREAM_SLACK) {
      note(result.broken, "update returned more than its room");
      // Stops here because copying that many bytes would take in guard bytes or run off the end of
      // the buffer.
      return result;
    }
    if (!std::all_of(room.begin() + static_cast<long>(size + BRANCHCONV_STREAM_SLACK), room.end(),
                     [](uint8_t b) { return b == kGuard; })) {
      note(result.broken, "update wrote past its room");
    }
    result.bytes.insert(result.bytes.end(), room.begin(), room.begin() + static_cast<long>(got));
    at += size;
  }
  uint8_t rest[BRANCHCONV_STREAM_SLACK];
  const size_t got = branchconv_stream_finish(&stream, rest);
  if (got > BRANCHCONV_STREAM_SLACK) {
    note(result.broken, "finish returned more than the slack");
  } else {
    result.bytes.insert(result.bytes.end(), rest, rest + got);
  }
  return result;
}

Driven drive_c_parts(branchconv_direction direction, branchconv_rule rule, const Bytes& input,
                     uint64_t offset, const std::vector<size_t>& cuts) {
  constexpr size_t kGuard = 16;
  constexpr uint8_t kGuardByte = 0xE8;  // an opcode, so that a scan past a part would act on it
  Driven result;
  Bytes pending, part;  // one buffer each for all calls, as for the C stream
  for (size_t at = 0, i = 0; at < input.size(); ++i) {
    const size_t size = next_cut(cuts, i, input.size() - at);
    const size_t length = pending.size() + size;
    // The layout is guard, bytes left from the last call, new piece, guard.
    part.assign(kGuard + length + kGuard, kGuardByte);
    std::copy(pending.begin(), pending.end(), part.begin() + kGuard);
    std::copy(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + size),
              part.begin() + static_cast<long>(kGuard + pending.size()));
    // Starts at a value no part can reach, so a call that succeeds without setting it fails the
    // length check below.
    size_t final_length = SIZE_MAX;
    if (branchconv_convert_part(part.data() + kGuard, length, offset, direction, rule,
                                &final_length) != BRANCHCONV_OK) {
      note(result.broken, "part call refused");
      return result;
    }
    if (final_length > length) {
      note(result.broken, "more final bytes than the part has");
      return result;
    }
    // The length is compared first because the unsigned subtraction would wrap for a part shorter
    // than the slack.
    if (length >= BRANCHCONV_STREAM_SLACK && final_length < length - BRANCHCONV_STREAM_SLACK) {
      note(result.broken, "more than the slack left not final");
    }
    const auto all_guard = [](auto first, auto last) {
      return std::all_of(first, last, [](uint8_t b) { return b == kGuardByte; });
    };
    if (!all_guard(part.begin(), part.begin() + kGuard)) note(result.broken, "wrote before a part");
    if (!all_guard(part.end() - kGuard, part.end())) note(result.broken, "wrote past a part");
    const auto final_end = part.begin() + static_cast<long>(kGuard + final_length);
    result.bytes.insert(result.bytes.end(), part.begin() + kGuard, final_end);
    pending.assign(final_end, part.begin() + static_cast<long>(kGuard + length));
    // The offset follows the final bytes while the input position follows the piece, because
    // pending bytes are passed again at their own offset. For example, from offset 0 with pieces
    // of 3, if the first call finalizes 0 bytes, the second gets 6 bytes, still at offset 0; if 4
    // of those are final, the third starts at offset 4 with 2 pending bytes.
    offset += final_length;
    at += size;
  }
  // Bytes still not final when the input ends have nothing after them to decide them, so they join
  // the output as the last call left them.
  result.bytes.insert(result.bytes.end(), pending.begin(), pending.end());
  return result;
}

}  // namespace branchconv::testing
