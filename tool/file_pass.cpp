#include "file_pass.h"

#include <fcntl.h>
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

// Reads exactly `size` bytes; false on an error or an early end of file.
bool read_exact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Opens the output without truncating it, so that an output that turns out
// to be the input itself can be refused while the input is still intact.
int open_output(const char* path, const struct stat& input) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat output;
  const bool same_file =
      ::fstat(fd, &output) != 0 || (output.st_dev == input.st_dev && output.st_ino == input.st_ino);
  // Devices and pipes cannot be truncated and need not be.
  if (same_file || (S_ISREG(output.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const ZoneTable& zones) {
  FileHandle input(::open(input_path, O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return 1;
  struct stat input_stat;
  if (::fstat(input.fd, &input_stat) != 0) return 1;
  FileHandle output(open_output(output_path, input_stat));
  if (output.fd < 0) return 1;

  const off_t size = ::lseek(input.fd, 0, SEEK_END);
  if (size < 0 || size >= kSizeLimit) return 1;
  if (::lseek(input.fd, 0, SEEK_SET) != 0) return 1;

  HeapBlock buffer(BranchStream::kHeadroom + kBlockSize);
  if (buffer.data == nullptr) return 1;
  uint8_t* const block = buffer.data + BranchStream::kHeadroom;
  BranchStream stream(direction, zones);
  // Never read past the measured size; a file shorter than it fails.
  for (auto remaining = static_cast<uint32_t>(size); remaining > 0;) {
    const uint32_t request = remaining < kBlockSize ? remaining : kBlockSize;
    if (!read_exact(input.fd, block, request)) return 1;
    remaining -= request;
    const ByteSpan done = stream.push(block, request);
    if (!write_all(output.fd, done.data, done.size)) return 1;
  }
  const ByteSpan rest = stream.finish();
  if (!write_all(output.fd, rest.data, rest.size)) return 1;
  const bool output_closed = output.close_checked();
  const bool input_closed = input.close_checked();
  return output_closed && input_closed ? 0 : 1;
}

int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const ZoneTable& zones) {
  // Decoding after a failed encoding would turn a stale intermediate file
  // into the output and still look like success.
  if (convert_file(Direction::encode, input_path, intermediate_path, zones) != 0) return 1;
  return convert_file(Direction::decode, intermediate_path, output_path, zones);
}

}  // namespace branchconv
