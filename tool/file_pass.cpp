#include "file_pass.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform.h"
#include "stream.h"

namespace branchconv {
namespace {

using platform::File;
using platform::Identity;
using platform::Kind;

// Files named by path are refused from this size on, as they always were:
// scripts may rely on it. A stream has no limit, since only the offset
// modulo 2^25 enters any converted operand.
constexpr int64_t kSizeLimit = int64_t{1} << 31;

// Bytes read, converted and written at a time: large enough to keep system
// calls rare, small enough that the block stays in cache between the read,
// the conversion and the write.
constexpr uint32_t kBlockSize = 64 * 1024;

// Owns a heap block that starts on a page boundary, with the page before it
// allocated too, so that the stream's headroom before the block is
// writable. The kernel copies a read out of page-aligned file pages, and a
// write into them, with a string move, and on some processors (AMD Zen 4
// measured) that copy runs up to 2.8 times slower when its destination lies
// 1 to 31 bytes past its source modulo 4 KiB. Where malloc puts a 64 KiB
// block depends on the lengths of the paths on the command line, and it can
// land just there for the reads or for the writes; on a page boundary the
// block meets the file's pages at the same offset in both directions.
struct HeapBlock {
  static constexpr size_t kPage = 4096;
  uint8_t* start;  // the page before the block

  explicit HeapBlock(size_t size)
      : start(static_cast<uint8_t*>(
            ::operator new (kPage + size, std::align_val_t{kPage}, std::nothrow))) {}
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { ::operator delete (start, std::align_val_t{kPage}); }

  uint8_t* block() const { return start + kPage; }
};
static_assert(BranchStream::kHeadroom <= HeapBlock::kPage, "the headroom fits in the page before");

// Reads exactly `size` bytes; false on an error or an early end of file.
bool read_exact(File& file, uint8_t* data, size_t size) {
  while (size > 0) {
    const int64_t got = file.read_some(data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// "-" names standard input or output.
bool is_standard_stream(const char* path) {
  return path[0] == '-' && path[1] == '\0';
}

// The files a pass must not write to: its input, and in a round trip the
// intermediate too.
using Guarded = std::initializer_list<const Identity*>;

bool is_guarded(const Identity& file, Guarded guarded) {
  for (const Identity* g : guarded) {
    if (platform::same_file(file, *g)) return true;
  }
  return false;
}

// Sockets often serve as standard input and output at once and keep the
// two directions apart, so for standard output only a file, a device or a
// pipe counts as a guarded file coming back: writing to a file or device
// overwrites what is still to be read, and what goes into a pipe or FIFO
// comes back out as input that never ends.
bool stdout_is_guarded(const Identity& output, Guarded guarded) {
  return (output.kind == Kind::regular || output.kind == Kind::device ||
          output.kind == Kind::pipe) &&
         is_guarded(output, guarded);
}

// Whether OUTPUT is refused already: a standard output closed at start, or
// a guarded file. Asked before anything is written, then again on the
// opened file.
bool output_refused(const char* path, const platform::StandardStreams& streams, Guarded guarded) {
  Identity file;
  if (is_standard_stream(path)) {
    if (!streams.output_open) return true;
    const File output = platform::duplicate_standard_output();
    return output.is_open() && output.identify(file) && stdout_is_guarded(file, guarded);
  }
  return platform::identify_path(path, file) &&
         (is_guarded(file, guarded) || platform::is_closed_stream(file, streams));
}

// An open input and what was learnt of it before any output was touched.
struct Input {
  File file;
  Identity identity;
  int64_t size = -1;                // measured size, or -1 for a stream that is read to its end
  uint32_t new_permissions = 0666;  // for files the pass creates: never more open than the input
};

// Opens and measures the input. Standard input is read as a stream even
// when it is a file: it may have been positioned past the start on purpose.
// A pipe, FIFO or socket named by path is read as a stream too, of any
// length. Opening a FIFO waits for a writer, and when that FIFO is also
// OUTPUT or the round trip's `scratch_path` (null when there is none) the
// only writer to come would be this pass, feeding its own input: it is
// refused before it is opened.
bool open_input(const char* path, const char* output_path, const char* scratch_path,
                const platform::StandardStreams& streams, Input& input) {
  const bool standard = is_standard_stream(path);
  if (standard && !streams.input_open) return false;
  // A path to a stream closed at start names the plug, which would read as
  // empty: a failure, as "-" is, and refused before the plug is opened.
  if (!standard && platform::names_closed_stream(path, streams)) return false;
  Identity fifo, scratch;
  if (!standard && platform::names_fifo(path, fifo) &&
      (output_refused(output_path, streams, {&fifo}) ||
       (scratch_path != nullptr && platform::identify_path(scratch_path, scratch) &&
        platform::same_file(scratch, fifo)))) {
    return false;
  }
  input.file = standard ? platform::duplicate_standard_input() : platform::open_input(path);
  if (!input.file.is_open() || !input.file.identify(input.identity) ||
      platform::is_closed_stream(input.identity, streams)) {
    return false;
  }
  // Some file systems (procfs, sysfs) let a directory be opened and
  // measured like a file, and fail only the read, after OUTPUT is truncated.
  if (input.identity.kind == Kind::directory) return false;
  if (standard) return true;
  input.new_permissions = input.identity.permissions;
  if (input.identity.kind == Kind::pipe || input.identity.kind == Kind::socket) {
    // Execute bits say nothing of a stream's bytes, and every socket has them.
    input.new_permissions &= 0666;
    return true;
  }
  input.size = input.file.measure();
  return input.size >= 0 && input.size < kSizeLimit;
}

// Standard output is never truncated: the shell has set it up as asked.
File open_standard_output(const platform::StandardStreams& streams, Guarded guarded) {
  if (!streams.output_open) return File();
  File output = platform::duplicate_standard_output();
  Identity identity;
  if (!output.is_open() || !output.identify(identity) || stdout_is_guarded(identity, guarded)) {
    return File();
  }
  return output;
}

// Opens the output without truncating it, so that an output that turns out
// to be a guarded file can be refused while that file is still intact. A
// guarded device is refused before it is opened for writing, since opening
// some devices does things of its own.
File open_output(const char* path, const Input& input, const platform::StandardStreams& streams,
                 Guarded guarded) {
  if (is_standard_stream(path)) return open_standard_output(streams, guarded);
  if (output_refused(path, streams, guarded)) return File();
  File output = platform::open_output(path, input.new_permissions);
  Identity identity;
  if (!output.is_open() || !output.identify(identity) || is_guarded(identity, guarded) ||
      platform::is_closed_stream(identity, streams)) {
    return File();
  }
  // Devices and pipes cannot be truncated and need not be.
  if (identity.kind == Kind::regular && !output.truncate()) return File();
  return output;
}

struct Digest {
  static constexpr uint32_t kDigestGroup = 32;  // bytes mixed at a time, one word per lane

  uint64_t lanes[4] = {1, 2, 3, 4};
  uint64_t length = 0;            // bytes added
  uint8_t pending[kDigestGroup];  // the start of a group not mixed in yet
  uint32_t filled = 0;            // bytes in `pending`, below kDigestGroup

  void add(const uint8_t* data, size_t size) {
    length += size;
    if (filled != 0) {
      const size_t take = size < kDigestGroup - filled ? size : kDigestGroup - filled;
      std::memcpy(pending + filled, data, take);
      filled += static_cast<uint32_t>(take);
      data += take;
      size -= take;
      if (filled < kDigestGroup) return;
      mix_group(pending);
      filled = 0;
    }
    for (; size >= kDigestGroup; data += kDigestGroup, size -= kDigestGroup) mix_group(data);
    std::memcpy(pending, data, size);
    filled = static_cast<uint32_t>(size);
  }

  uint64_t value() const {
    Digest last = *this;
    std::memset(last.pending + filled, 0, kDigestGroup - filled);
    last.mix_group(last.pending);
    uint64_t result = length;
    for (const uint64_t lane : last.lanes) result = mix(result, lane);
    return result;
  }

  // One to one in `state` for a given word, so a single changed word always
  // changes its lane.
  static uint64_t mix(uint64_t state, uint64_t word) {
    const uint64_t x = (state ^ word) * 0x9E3779B97F4A7C15ull;
    return (x << 31) | (x >> 33);
  }
  void mix_group(const uint8_t* p) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, p + 8 * lane, 8);
      lanes[lane] = mix(lanes[lane], word);
    }
  }
};

// Where a pass's bytes go besides its output: a digest of what was read and
// of what was written, when the caller wants them.
struct PassDigests {
  Digest* read = nullptr;
  Digest* written = nullptr;
};

// Reads the input in blocks, converts and writes them. A measured input
// (`size` >= 0) must deliver exactly `size` bytes and then be at its end; an
// unmeasured one runs to its end, however long.
bool stream_through(File& input, File& output, int64_t size, Direction direction, const Rule& rule,
                    PassDigests digests = {}) {
  HeapBlock buffer(kBlockSize);
  if (buffer.start == nullptr) return false;
  uint8_t* const block = buffer.block();
  BranchStream stream(direction, rule);
  for (uint64_t total = 0;;) {
    uint32_t got = 0;
    if (size >= 0) {
      const uint64_t remaining = static_cast<uint64_t>(size) - total;
      if (remaining == 0) {
        // A file that grew, or one whose size says nothing (/proc, devices
        // such as /dev/zero): one more byte shows it, without reading it all.
        if (input.read_some(block, 1) != 0) return false;
        break;
      }
      got = remaining < kBlockSize ? static_cast<uint32_t>(remaining) : kBlockSize;
      if (!read_exact(input, block, got)) return false;
    } else {
      const int64_t arrived = input.read_some(block, kBlockSize);
      if (arrived < 0) return false;
      if (arrived == 0) break;
      got = static_cast<uint32_t>(arrived);
    }
    total += got;
    if (digests.read != nullptr) digests.read->add(block, got);
    const ByteSpan done = stream.push(block, got);
    if (digests.written != nullptr) digests.written->add(done.data, done.size);
    if (!output.write_all(done.data, done.size)) return false;
  }
  const ByteSpan rest = stream.finish();
  if (digests.written != nullptr) digests.written->add(rest.data, rest.size);
  return output.write_all(rest.data, rest.size);
}

// Whether a measured input still has the size it was measured at: a file
// cut or grown while it was read (by this pass's own output, when one file
// is reached through two mounts) was not read whole.
bool kept_its_size(const Input& input) {
  if (input.size < 0 || input.identity.kind != Kind::regular) return true;
  Identity now;
  return input.file.identify(now) && now.size == input.size;
}

// The round trip's intermediate, opened for writing and reading back.
struct Intermediate {
  const char* path;
  File file;
  Identity identity;
  bool created = false;  // this round trip made the file, so a refusal removes it

  explicit Intermediate(const char* p) : path(p) {}

  // Opens the intermediate for writing and reading back, but an existing
  // file only once it is known to be neither INPUT nor OUTPUT: one a typo,
  // a hard link or a mount makes INPUT is never opened for writing.
  bool open(uint32_t permissions, const Identity& input, const char* output_path,
            const platform::StandardStreams& streams) {
    if (is_standard_stream(path)) return false;
    // Twice, in case another program creates the file between the look and
    // the creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
      File look;
      if (!platform::look_at_scratch(path, look, identity)) return false;
      if (look.is_open()) {
        if (platform::same_file(identity, input) ||
            output_refused(output_path, streams, {&identity})) {
          return false;
        }
        file = platform::reopen_scratch(look, identity);
        return file.is_open();
      }
      bool exists = false;
      file = platform::create_scratch(path, permissions, exists);
      if (file.is_open()) {
        created = true;
        // OUTPUT may name the file just made, by the same path.
        return file.identify(identity) && !output_refused(output_path, streams, {&identity});
      }
      if (!exists) return false;
    }
    return false;
  }

  // Ends a round trip refused before it wrote: removes the file it created,
  // unless something else has taken its name since.
  int refuse() {
    if (created) {
      file = File();
      platform::remove_scratch(path, identity);
    }
    return 1;
  }
};

}  // namespace

int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const Rule& rule, const platform::StandardStreams& streams) {
  // The input is measured before the output is truncated: should both name
  // one file by paths that do not show it, the truncation then shows as an
  // input that shrank.
  Input input;
  if (!open_input(input_path, output_path, nullptr, streams, input)) return 1;
  File output = open_output(output_path, input, streams, {&input.identity});
  if (!output.is_open()) return 1;
  if (!stream_through(input.file, output, input.size, direction, rule)) return 1;
  if (!kept_its_size(input)) return 1;
  const bool output_closed = output.close_checked();
  const bool input_closed = input.file.close_checked();
  return output_closed && input_closed ? 0 : 1;
}

int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const Rule& rule, const platform::StandardStreams& streams) {
  Input input;
  if (!open_input(input_path, output_path, intermediate_path, streams, input)) return 1;
  // Refused before the intermediate is written, and again when OUTPUT is
  // opened, should it have been swapped in between.
  if (output_refused(output_path, streams, {&input.identity})) return 1;
  Intermediate intermediate(intermediate_path);
  if (!intermediate.open(input.new_permissions, input.identity, output_path, streams)) {
    return intermediate.refuse();
  }
  // Holds the intermediate against other round trips through the same path
  // until this one has read back what it wrote; they wait their turn.
  if (!intermediate.file.lock_exclusive() || !intermediate.file.truncate()) {
    return intermediate.refuse();
  }

  Digest encoded;
  if (!stream_through(input.file, intermediate.file, input.size, Direction::encode, rule,
                      {nullptr, &encoded})) {
    return 1;
  }
  if (!kept_its_size(input) || !input.file.close_checked()) return 1;

  // The decoding pass reads the very file this process wrote, from its start.
  if (!intermediate.file.rewind()) return 1;
  File output = open_output(output_path, input, streams, {&input.identity, &intermediate.identity});
  if (!output.is_open()) return 1;
  Digest read_back;
  const auto written = static_cast<int64_t>(encoded.length);
  if (!stream_through(intermediate.file, output, written, Direction::decode, rule,
                      {&read_back, nullptr})) {
    return 1;
  }
  if (read_back.value() != encoded.value()) return 1;
  // PATH must still name the file written and read back: one renamed over,
  // unlinked or gone with its directory meanwhile no longer holds the
  // encoded input. Asked while that file is open, so that no other file
  // can have taken its number.
  if (!platform::path_names(intermediate.path, intermediate.identity)) return 1;
  const bool output_closed = output.close_checked();
  const bool intermediate_closed = intermediate.file.close_checked();
  return output_closed && intermediate_closed ? 0 : 1;
}

}  // namespace branchconv
