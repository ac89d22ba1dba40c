// The C interface: argument checks and the stream record around the same
// block conversions the programs run.
#include <cstring>

#include "advice.h"
#include "branchconv/branchconv.h"
#include "rule_table.h"
#include "stream.h"
#include "stream_record.h"

namespace branchconv {
namespace {

// Marks a stream record that branchconv_stream_init set up and that has not
// finished; anything else in that place means the record was never set up.
constexpr uint32_t kMagic = 0x42437673u;

// The record's size is part of the ABI of every 1.x release; what is not
// used yet is room to grow.
static_assert(sizeof(branchconv_stream) == 64, "the stream record's size is fixed for 1.x");
static_assert(sizeof(branchconv_estimate) == 64, "the estimate's size is fixed for 1.x");
static_assert(kMagic != 0, "a zeroed record must not pass for an initialised one");
static_assert(BranchStream::kHeadroom <= BRANCHCONV_STREAM_SLACK, "slack below the held bytes");

bool known_rule(int rule) {
  return find_rule(rule) != nullptr;
}

bool known_direction(int direction) {
  return direction == BRANCHCONV_ENCODE || direction == BRANCHCONV_DECODE;
}

// Only for a number known_rule accepted.
const Rule& rule_of(uint8_t rule) {
  return kRules[rule].rule;
}

Direction direction_of(uint8_t direction) {
  return direction == BRANCHCONV_ENCODE ? Direction::encode : Direction::decode;
}

StreamState load(const branchconv_stream* stream) {
  StreamState state;
  std::memcpy(&state, stream->internal, sizeof state);
  return state;
}

void store(branchconv_stream* stream, const StreamState& state) {
  std::memcpy(stream->internal, &state, sizeof state);
}

// Whether `state` is a record that init set up: the mark, and fields a
// record from init can hold. Garbage passes both only by rare chance.
bool initialised(const StreamState& state) {
  return state.magic == kMagic && known_direction(state.direction) && known_rule(state.rule) &&
         state.held_count <= BranchStream::kHeadroom;
}

// Loads the record of a stream that may still be used: initialised and not
// in error.
bool load_usable(const branchconv_stream* stream, StreamState& state) {
  if (stream == nullptr) return false;
  state = load(stream);
  return initialised(state) && state.status == BRANCHCONV_OK;
}

size_t fail(branchconv_stream* stream, StreamState state, int error) {
  state.status = error;
  store(stream, state);
  return BRANCHCONV_STREAM_FAILED;
}

// The stream record as the block core's stream, and back.
BranchStream to_core(const StreamState& state) {
  BranchStream core(direction_of(state.direction), rule_of(state.rule));
  core.offset = state.offset;
  core.held_count = state.held_count;
  std::memcpy(core.held, state.held, sizeof core.held);
  return core;
}

void from_core(const BranchStream& core, StreamState& state) {
  state.offset = core.offset;
  state.held_count = static_cast<uint8_t>(core.held_count);
  std::memcpy(state.held, core.held, sizeof state.held);
}

}  // namespace
}  // namespace branchconv

using branchconv::StreamState;

extern "C" {

const char* branchconv_version(void) {
  return BRANCHCONV_VERSION_STRING;
}

unsigned branchconv_version_number(void) {
  return BRANCHCONV_VERSION_NUMBER;
}

const char* branchconv_error_string(int code) {
  switch (code) {
    case BRANCHCONV_OK:
      return "ok";
    case BRANCHCONV_ERROR_TOO_LONG:
      return "too long";
    case BRANCHCONV_ERROR_NULL_POINTER:
      return "null pointer";
    case BRANCHCONV_ERROR_UNKNOWN_RULE:
      return "unknown rule";
    case BRANCHCONV_ERROR_UNKNOWN_DIRECTION:
      return "unknown direction";
    case BRANCHCONV_ERROR_NOT_INITIALIZED:
      return "stream not initialised";
    default:
      return "unknown error";
  }
}

const char* branchconv_rule_name(branchconv_rule rule) {
  const branchconv::RuleEntry* entry = branchconv::find_rule(rule);
  return entry != nullptr ? entry->name : nullptr;
}

int branchconv_convert(uint8_t* buffer, size_t length, branchconv_direction direction,
                       branchconv_rule rule) {
  if (buffer == nullptr && length != 0) return BRANCHCONV_ERROR_NULL_POINTER;
  if (!branchconv::known_rule(rule)) return BRANCHCONV_ERROR_UNKNOWN_RULE;
  if (!branchconv::known_direction(direction)) return BRANCHCONV_ERROR_UNKNOWN_DIRECTION;
  if (length == 0) return BRANCHCONV_OK;
  branchconv::convert_blocks(buffer, length, 0,
                             branchconv::direction_of(static_cast<uint8_t>(direction)),
                             branchconv::rule_of(static_cast<uint8_t>(rule)));
  return BRANCHCONV_OK;
}

int branchconv_convert_part(uint8_t* buffer, size_t length, uint64_t offset,
                            branchconv_direction direction, branchconv_rule rule,
                            size_t* final_length) {
  if ((buffer == nullptr && length != 0) || final_length == nullptr) {
    return BRANCHCONV_ERROR_NULL_POINTER;
  }
  if (!branchconv::known_rule(rule)) return BRANCHCONV_ERROR_UNKNOWN_RULE;
  if (!branchconv::known_direction(direction)) return BRANCHCONV_ERROR_UNKNOWN_DIRECTION;
  *final_length = branchconv::convert_blocks(
      buffer, length, offset, branchconv::direction_of(static_cast<uint8_t>(direction)),
      branchconv::rule_of(static_cast<uint8_t>(rule)));
  return BRANCHCONV_OK;
}

int branchconv_stream_init(branchconv_stream* stream, branchconv_direction direction,
                           branchconv_rule rule) {
  if (stream == nullptr) return BRANCHCONV_ERROR_NULL_POINTER;
  std::memset(stream, 0, sizeof *stream);
  if (!branchconv::known_rule(rule)) return BRANCHCONV_ERROR_UNKNOWN_RULE;
  if (!branchconv::known_direction(direction)) return BRANCHCONV_ERROR_UNKNOWN_DIRECTION;
  StreamState state{};
  state.magic = branchconv::kMagic;
  state.status = BRANCHCONV_OK;
  state.direction = static_cast<uint8_t>(direction);
  state.rule = static_cast<uint8_t>(rule);
  branchconv::store(stream, state);
  return BRANCHCONV_OK;
}

size_t branchconv_stream_update(branchconv_stream* stream, const uint8_t* in, size_t in_length,
                                uint8_t* out) {
  StreamState state;
  if (!branchconv::load_usable(stream, state)) return BRANCHCONV_STREAM_FAILED;
  if (out == nullptr || (in == nullptr && in_length != 0)) {
    return branchconv::fail(stream, state, BRANCHCONV_ERROR_NULL_POINTER);
  }
  // The block goes behind the held bytes in `out`, where the stream puts
  // them back in front of it and converts the two as one, in pieces below
  // 2^31 bytes for the block core.
  uint8_t* const block = out + state.held_count;
  if (in_length != 0) std::memcpy(block, in, in_length);
  branchconv::BranchStream core = branchconv::to_core(state);
  const size_t written = core.push_all(block, in_length);
  branchconv::from_core(core, state);
  branchconv::store(stream, state);
  return written;
}

size_t branchconv_stream_finish(branchconv_stream* stream, uint8_t* out) {
  StreamState state;
  if (!branchconv::load_usable(stream, state)) return BRANCHCONV_STREAM_FAILED;
  if (out == nullptr) return branchconv::fail(stream, state, BRANCHCONV_ERROR_NULL_POINTER);
  branchconv::BranchStream core = branchconv::to_core(state);
  const branchconv::ByteSpan rest = core.finish();
  if (rest.size != 0) std::memcpy(out, rest.data, rest.size);
  std::memset(stream, 0, sizeof *stream);
  return rest.size;
}

int branchconv_recommend(const uint8_t* data, size_t length, uint64_t offset) {
  if (data == nullptr && length != 0) return BRANCHCONV_ERROR_NULL_POINTER;
  const int rule = branchconv::recommend(data, length, offset);
  return rule < 0 ? BRANCHCONV_NO_RULE : rule;
}

int branchconv_estimate_rule(const uint8_t* data, size_t length, uint64_t offset,
                             branchconv_rule rule, branchconv_estimate* estimate) {
  if ((data == nullptr && length != 0) || estimate == nullptr) {
    return BRANCHCONV_ERROR_NULL_POINTER;
  }
  if (!branchconv::known_rule(rule)) return BRANCHCONV_ERROR_UNKNOWN_RULE;
  const branchconv::RuleEntry& entry = branchconv::kRules[rule];
  const branchconv::RuleFigures figures = branchconv::measure_rule(entry, data, length, offset);
  branchconv_estimate result{};
  result.converted = figures.converted;
  result.new_repeats = figures.new_repeats;
  result.lost_repeats = figures.lost_repeats;
  result.kept_repeats = figures.kept_repeats;
  result.strided = figures.strided;
  result.saved_bytes = branchconv::expected_saving(figures, entry.rule.family);
  *estimate = result;
  return BRANCHCONV_OK;
}

int branchconv_stream_status(const branchconv_stream* stream) {
  if (stream == nullptr) return BRANCHCONV_ERROR_NOT_INITIALIZED;
  const StreamState state = branchconv::load(stream);
  return branchconv::initialised(state) ? state.status : BRANCHCONV_ERROR_NOT_INITIALIZED;
}

}  // extern "C"
