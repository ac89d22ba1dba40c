#include "file_pass.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "buffer_pass.h"

namespace branchconv {
namespace {

// Files named by path are refused from this size on, as they always were:
// scripts may rely on it. A stream has no limit, since only the offset
// modulo 2^25 enters any converted operand.
constexpr off_t kSizeLimit = off_t{1} << 31;

// Bytes read, converted and written at a time: large enough to keep system
// calls rare, small enough that the block stays in cache between the read,
// the conversion and the write.
constexpr uint32_t kBlockSize = 64 * 1024;

// Owns one descriptor; closes it unchecked unless `close_checked` ran.
struct FileHandle {
  int fd = -1;
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  bool close_checked() {
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }
};

// Owns one heap block.
struct HeapBlock {
  uint8_t* data;
  explicit HeapBlock(size_t size) : data(static_cast<uint8_t*>(std::malloc(size))) {}
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { std::free(data); }
};

// A standard stream may have been left non-blocking by whoever set it up:
// wait for it rather than fail.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    const int result = ::poll(&ready, 1, -1);
    if (result >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool retry_after(int fd, short events) {
  if (errno == EINTR) return true;
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, events);
}

// Reads what is there, at most `size` bytes: 0 at the end, -1 on an error.
ssize_t read_some(int fd, uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || !retry_after(fd, POLLIN)) return got;
  }
}

// Reads exactly `size` bytes; false on an error or an early end of file.
bool read_exact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = read_some(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && retry_after(fd, POLLOUT)) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// "-" names standard input or output.
bool is_standard_stream(const char* path) {
  return path[0] == '-' && path[1] == '\0';
}

// The pass works on its own copy of a standard descriptor, so that it can
// close it, and learn of a late write error, like any file's.
int duplicate(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool is_device(const struct stat& file) {
  return S_ISBLK(file.st_mode) || S_ISCHR(file.st_mode);
}

// A device is the device it opens, whichever node reaches it: two nodes of
// one disk have their own inodes but one device number.
bool same_file(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return is_device(a) && is_device(b) && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) &&
         a.st_rdev == b.st_rdev;
}

// The files a pass must not write to: its input, and in a round trip the
// intermediate too.
using Guarded = std::initializer_list<const struct stat*>;

bool is_guarded(const struct stat& file, Guarded guarded) {
  for (const struct stat* g : guarded) {
    if (same_file(file, *g)) return true;
  }
  return false;
}

// Pipes and sockets often serve as standard input and output at once and
// keep the two directions apart, so for standard output only a file or a
// device counts as a guarded file coming back: there, writing overwrites
// what is still to be read.
bool stdout_is_guarded(const struct stat& output, Guarded guarded) {
  return (S_ISREG(output.st_mode) || is_device(output)) && is_guarded(output, guarded);
}

// Whether OUTPUT is refused already: a standard output closed at start, or
// a guarded file. Asked before anything is written, then again on the
// opened descriptor.
bool output_refused(const char* path, const StandardStreams& streams, Guarded guarded) {
  struct stat file;
  if (is_standard_stream(path)) {
    return !streams.output_open ||
           (::fstat(STDOUT_FILENO, &file) == 0 && stdout_is_guarded(file, guarded));
  }
  return ::stat(path, &file) == 0 && is_guarded(file, guarded);
}

// An open input and what was learnt of it before any output was touched.
struct Input {
  FileHandle file{-1};
  struct stat status {};
  off_t size = -1;         // measured size, or -1 for a stream that is read to its end
  mode_t new_mode = 0666;  // for files the pass creates: never more open than the input
};

// Opens and measures the input. Standard input is read as a stream even
// when it is a file: it may have been positioned past the start on purpose.
bool open_input(const char* path, const StandardStreams& streams, Input& input) {
  const bool stream = is_standard_stream(path);
  if (stream && !streams.input_open) return false;
  input.file.fd = stream ? duplicate(STDIN_FILENO) : ::open(path, O_RDONLY | O_CLOEXEC);
  if (input.file.fd < 0 || ::fstat(input.file.fd, &input.status) != 0) return false;
  // Some file systems (procfs, sysfs) let a directory be opened and
  // measured like a file, and fail only the read, after OUTPUT is truncated.
  if (S_ISDIR(input.status.st_mode)) return false;
  if (stream) return true;
  // As cp does: the permission bits, never set-user-ID, set-group-ID or sticky.
  input.new_mode = input.status.st_mode & 0777;
  input.size = ::lseek(input.file.fd, 0, SEEK_END);
  return input.size >= 0 && input.size < kSizeLimit && ::lseek(input.file.fd, 0, SEEK_SET) == 0;
}

// Standard output is never truncated: the shell has set it up as asked.
int open_standard_output(const StandardStreams& streams, Guarded guarded) {
  if (!streams.output_open) return -1;
  const int fd = duplicate(STDOUT_FILENO);
  if (fd < 0) return -1;
  struct stat output;
  if (::fstat(fd, &output) != 0 || stdout_is_guarded(output, guarded)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the output without truncating it, so that an output that turns out
// to be a guarded file can be refused while that file is still intact. A
// guarded device is refused before it is opened for writing, since opening
// some devices does things of its own.
int open_output(const char* path, const Input& input, const StandardStreams& streams,
                Guarded guarded) {
  if (is_standard_stream(path)) return open_standard_output(streams, guarded);
  if (output_refused(path, streams, guarded)) return -1;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, input.new_mode);
  if (fd < 0) return -1;
  struct stat output;
  const bool refused = ::fstat(fd, &output) != 0 || is_guarded(output, guarded);
  // Devices and pipes cannot be truncated and need not be.
  if (refused || (S_ISREG(output.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A digest of a byte stream that does not depend on how the stream is cut:
// the round trip takes it of what it writes to the intermediate and of what
// it reads back, so that a file changed in between by anyone else fails the
// pass instead of being decoded into OUTPUT. Four lanes of 8-byte words keep
// it well ahead of the conversion.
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
bool stream_through(int input, int output, off_t size, Direction direction, const ZoneTable& zones,
                    PassDigests digests = {}) {
  HeapBlock buffer(BranchStream::kHeadroom + kBlockSize);
  if (buffer.data == nullptr) return false;
  uint8_t* const block = buffer.data + BranchStream::kHeadroom;
  BranchStream stream(direction, zones);
  for (uint64_t total = 0;;) {
    uint32_t got = 0;
    if (size >= 0) {
      const uint64_t remaining = static_cast<uint64_t>(size) - total;
      if (remaining == 0) {
        // A file that grew, or one whose size says nothing (/proc, devices
        // such as /dev/zero): one more byte shows it, without reading it all.
        if (read_some(input, block, 1) != 0) return false;
        break;
      }
      got = remaining < kBlockSize ? static_cast<uint32_t>(remaining) : kBlockSize;
      if (!read_exact(input, block, got)) return false;
    } else {
      const ssize_t arrived = read_some(input, block, kBlockSize);
      if (arrived < 0) return false;
      if (arrived == 0) break;
      got = static_cast<uint32_t>(arrived);
    }
    total += got;
    if (digests.read != nullptr) digests.read->add(block, got);
    const ByteSpan done = stream.push(block, got);
    if (digests.written != nullptr) digests.written->add(done.data, done.size);
    if (!write_all(output, done.data, done.size)) return false;
  }
  const ByteSpan rest = stream.finish();
  if (digests.written != nullptr) digests.written->add(rest.data, rest.size);
  return write_all(output, rest.data, rest.size);
}

// Whether a measured input still has the size it was measured at: a file
// cut or grown while it was read (by this pass's own output, when one file
// is reached through two mounts) was not read whole.
bool kept_its_size(const Input& input) {
  if (input.size < 0 || !S_ISREG(input.status.st_mode)) return true;
  struct stat now;
  return ::fstat(input.file.fd, &now) == 0 && now.st_size == input.size;
}

// Where a descriptor can be opened that only looks at a file: O_PATH
// reaches a device or a FIFO without opening it at all.
#if defined(O_PATH)
constexpr int kLookOnly = O_PATH;
#else
constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

// The round trip's intermediate, opened for writing and reading back.
struct Intermediate {
  const char* path;
  FileHandle file{-1};
  struct stat status {};
  bool created = false;  // this round trip made the file, so a refusal removes it

  explicit Intermediate(const char* p) : path(p) {}

  // It is a scratch file, so a symbolic link there is refused rather than
  // followed, and an existing file is looked at before it is opened for
  // writing: anything but a regular file is refused untouched.
  bool open(mode_t new_mode) {
    if (is_standard_stream(path)) return false;
    // Twice, in case another program creates the file between the look and
    // the creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
      FileHandle look(::open(path, kLookOnly | O_NOFOLLOW | O_CLOEXEC));
      if (look.fd >= 0) {
        struct stat seen;
        if (::fstat(look.fd, &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
        file.fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        return file.fd >= 0 && ::fstat(file.fd, &status) == 0 && same_file(status, seen);
      }
      if (errno != ENOENT) return false;
      file.fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_mode);
      if (file.fd >= 0) {
        created = true;
        return ::fstat(file.fd, &status) == 0;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Ends a round trip refused before it wrote: removes the file it created,
  // unless something else has taken its name since.
  int refuse() {
    struct stat now;
    if (created && ::lstat(path, &now) == 0 && same_file(now, status)) ::unlink(path);
    return 1;
  }
};

// Holds the intermediate against other round trips through the same path
// until this one has read back what it wrote; they wait their turn. The lock
// goes with the descriptor's close.
bool lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

StandardStreams secure_standard_streams() {
  StandardStreams streams;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) streams.input_open = false;
    if (fd == STDOUT_FILENO) streams.output_open = false;
    // The lowest free number is this one, since those below it are open.
    const int plug = ::open("/dev/null", O_RDWR);
    if (plug != fd) {
      if (plug >= 0) ::close(plug);
      streams.secured = false;
      break;
    }
  }
  return streams;
}

int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const ZoneTable& zones, const StandardStreams& streams) {
  // The input is measured before the output is truncated: should both name
  // one file by paths that do not show it, the truncation then shows as an
  // input that shrank.
  Input input;
  if (!open_input(input_path, streams, input)) return 1;
  FileHandle output(open_output(output_path, input, streams, {&input.status}));
  if (output.fd < 0) return 1;
  if (!stream_through(input.file.fd, output.fd, input.size, direction, zones)) return 1;
  if (!kept_its_size(input)) return 1;
  const bool output_closed = output.close_checked();
  const bool input_closed = input.file.close_checked();
  return output_closed && input_closed ? 0 : 1;
}

int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const ZoneTable& zones, const StandardStreams& streams) {
  Input input;
  if (!open_input(input_path, streams, input)) return 1;
  // Refused before the intermediate is written, and again when OUTPUT is
  // opened, should it have been swapped in between.
  if (output_refused(output_path, streams, {&input.status})) return 1;
  Intermediate intermediate(intermediate_path);
  if (!intermediate.open(input.new_mode)) return intermediate.refuse();
  const struct stat& intermediate_status = intermediate.status;
  if (same_file(intermediate_status, input.status)) return intermediate.refuse();
  if (output_refused(output_path, streams, {&intermediate_status})) return intermediate.refuse();
  if (!lock_exclusive(intermediate.file.fd) || ::ftruncate(intermediate.file.fd, 0) != 0) {
    return intermediate.refuse();
  }

  Digest encoded;
  if (!stream_through(input.file.fd, intermediate.file.fd, input.size, Direction::encode, zones,
                      {nullptr, &encoded})) {
    return 1;
  }
  if (!kept_its_size(input) || !input.file.close_checked()) return 1;

  // The decoding pass reads the very file this process wrote, from its start.
  if (::lseek(intermediate.file.fd, 0, SEEK_SET) != 0) return 1;
  FileHandle output(
      open_output(output_path, input, streams, {&input.status, &intermediate_status}));
  if (output.fd < 0) return 1;
  Digest read_back;
  const auto written = static_cast<off_t>(encoded.length);
  if (!stream_through(intermediate.file.fd, output.fd, written, Direction::decode, zones,
                      {&read_back, nullptr})) {
    return 1;
  }
  if (read_back.value() != encoded.value()) return 1;
  const bool output_closed = output.close_checked();
  const bool intermediate_closed = intermediate.file.close_checked();
  return output_closed && intermediate_closed ? 0 : 1;
}

}  // namespace branchconv
