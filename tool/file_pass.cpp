#include "file_pass.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "buffer_pass.h"

namespace branchconv {
namespace {

// Inputs must fit the signed 32-bit size the stream offsets are built on.
constexpr off_t kSizeLimit = off_t{1} << 31;
// A stream cannot be measured first; it fails once it reaches that size.
constexpr uint64_t kStreamLimit = kSizeLimit - 1;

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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_input(const char* path) {
  return is_standard_stream(path) ? duplicate(STDIN_FILENO) : ::open(path, O_RDONLY | O_CLOEXEC);
}

// Standard output is never truncated: the shell has set it up as asked.
// Terminals, pipes and sockets often serve as standard input and output at
// once, so only a regular file counts as the input coming back.
int open_standard_output(const struct stat& input) {
  const int fd = duplicate(STDOUT_FILENO);
  if (fd < 0) return -1;
  struct stat output;
  if (::fstat(fd, &output) != 0 || (S_ISREG(output.st_mode) && same_file(output, input))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the output without truncating it, so that an output that turns out
// to be the input itself can be refused while the input is still intact.
// `regular_only` refuses anything but a regular file, without waiting for a
// reader should the path be a FIFO.
int open_output(const char* path, const struct stat& input, bool regular_only) {
  if (is_standard_stream(path)) return regular_only ? -1 : open_standard_output(input);
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0), 0666);
  if (fd < 0) return -1;
  struct stat output;
  const bool refused = ::fstat(fd, &output) != 0 || same_file(output, input) ||
                       (regular_only && !S_ISREG(output.st_mode));
  // Devices and pipes cannot be truncated and need not be.
  if (refused || (S_ISREG(output.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the input in blocks, converts and writes them. A measured input
// (`size` >= 0) must deliver exactly `size` bytes, never more are read; an
// unmeasured one runs to its end and fails as soon as it exceeds the limit.
bool stream_through(int input, int output, off_t size, Direction direction,
                    const ZoneTable& zones) {
  HeapBlock buffer(BranchStream::kHeadroom + kBlockSize);
  if (buffer.data == nullptr) return false;
  uint8_t* const block = buffer.data + BranchStream::kHeadroom;
  BranchStream stream(direction, zones);
  for (uint64_t total = 0;;) {
    uint32_t got = 0;
    if (size >= 0) {
      const uint64_t remaining = static_cast<uint64_t>(size) - total;
      if (remaining == 0) break;
      got = remaining < kBlockSize ? static_cast<uint32_t>(remaining) : kBlockSize;
      if (!read_exact(input, block, got)) return false;
    } else {
      const ssize_t arrived = read_some(input, block, kBlockSize);
      if (arrived < 0) return false;
      if (arrived == 0) break;
      got = static_cast<uint32_t>(arrived);
      if (total + got > kStreamLimit) return false;
    }
    total += got;
    const ByteSpan done = stream.push(block, got);
    if (!write_all(output, done.data, done.size)) return false;
  }
  const ByteSpan rest = stream.finish();
  return write_all(output, rest.data, rest.size);
}

int convert(Direction direction, const char* input_path, const char* output_path,
            const ZoneTable& zones, bool regular_output_only) {
  FileHandle input(open_input(input_path));
  if (input.fd < 0) return 1;
  struct stat input_stat;
  if (::fstat(input.fd, &input_stat) != 0) return 1;
  FileHandle output(open_output(output_path, input_stat, regular_output_only));
  if (output.fd < 0) return 1;

  // Standard input is read as a stream even when it is a file: it may have
  // been positioned past the start on purpose.
  off_t size = -1;
  if (!is_standard_stream(input_path)) {
    size = ::lseek(input.fd, 0, SEEK_END);
    if (size < 0 || size >= kSizeLimit) return 1;
    if (::lseek(input.fd, 0, SEEK_SET) != 0) return 1;
  }
  if (!stream_through(input.fd, output.fd, size, direction, zones)) return 1;
  const bool output_closed = output.close_checked();
  const bool input_closed = input.close_checked();
  return output_closed && input_closed ? 0 : 1;
}

}  // namespace

int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const ZoneTable& zones) {
  return convert(direction, input_path, output_path, zones, false);
}

int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const ZoneTable& zones) {
  // Decoding after a failed encoding would turn a stale intermediate file
  // into the output and still look like success. The intermediate is read
  // back, so it must be a file that keeps what was written to it.
  if (convert(Direction::encode, input_path, intermediate_path, zones, true) != 0) return 1;
  return convert(Direction::decode, intermediate_path, output_path, zones, false);
}

}  // namespace branchconv
