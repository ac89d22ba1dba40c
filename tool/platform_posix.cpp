// The file passes' operating system on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace branchconv::platform {
namespace {

// No call here is retried after EINTR: the programs install no signal
// handler (the signals they ignore are discarded, not delivered), and then
// the kernel restarts a read, write, poll or flock that a signal or a stop
// and continue interrupted. Should one fail with EINTR all the same, the
// pass fails, as for any other error.

// A standard stream may have been left non-blocking by whoever set it up:
// wait for it rather than fail.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  return ::poll(&ready, 1, -1) >= 0;
}

bool retry_after(int fd, short events) {
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, events);
}

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::regular;
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISBLK(mode) || S_ISCHR(mode)) return Kind::device;
  if (S_ISFIFO(mode)) return Kind::pipe;
  if (S_ISSOCK(mode)) return Kind::socket;
  return Kind::other;
}

Identity identity_of(const struct stat& file) {
  Identity identity;
  identity.kind = kind_of(file.st_mode);
  identity.volume = static_cast<uint64_t>(file.st_dev);
  identity.index = static_cast<uint64_t>(file.st_ino);
  // A block and a character device may share a number: the type tells them apart.
  if (identity.kind == Kind::device) {
    identity.device = (static_cast<uint64_t>(file.st_rdev) << 1) | (S_ISBLK(file.st_mode) ? 1 : 0);
  }
  // As cp does: the permission bits, never set-user-ID, set-group-ID or sticky.
  identity.permissions = static_cast<uint32_t>(file.st_mode & 0777);
  identity.size = static_cast<int64_t>(file.st_size);
  return identity;
}

// The pass works on its own copy of a standard descriptor, so that it can
// close it, and learn of a late write error, like any file's.
File duplicate(int fd) {
  return File(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Where a descriptor can be opened that only looks at a file: O_PATH
// reaches a device or a FIFO without opening it at all.
#if defined(O_PATH)
constexpr int kLookOnly = O_PATH;
#else
constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

// Opens for reading and writing the file that `look` (a regular file) was
// opened on, never what its name may stand for by now: another program can
// put a FIFO or a device there between the look and this open, and opening
// some of those for writing does things of its own. Linux reopens the
// descriptor itself through /proc/self/fd (a link that must be followed).
// Without /proc, or without O_PATH, there is no such way, and nothing is
// opened rather than the name.
File reopen_for_writing(const File& look) {
#if defined(__linux__) && defined(O_PATH)
  char itself[32];
  std::snprintf(itself, sizeof itself, "/proc/self/fd/%d", look.handle);
  return File(::open(itself, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
#else
  (void)look;
  return File();
#endif
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool arguments(int argc, char** argv, std::vector<std::string>& out) {
  out.assign(argv, argv + argc);
  return true;
}

StandardStreams secure_standard_streams() {
  StandardStreams streams;
  bool closed[STDERR_FILENO + 1];
  bool any_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // F_GETFD fails for no other reason than a closed descriptor.
    closed[fd] = ::fcntl(fd, F_GETFD) == -1;
    any_closed = any_closed || closed[fd];
  }
  streams.input_open = !closed[STDIN_FILENO];
  streams.output_open = !closed[STDOUT_FILENO];
  if (!any_closed) return streams;
  // The pipe takes the two lowest free numbers, so its reading end lands on
  // the first closed stream. Every closed number gets that end, and the
  // writing end is closed: the plug reads as empty and takes no write.
  int ends[2];
  if (::pipe(ends) != 0) {
    streams.secured = false;
    return streams;
  }
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (closed[fd] && fd != ends[0] && ::dup2(ends[0], fd) != fd) streams.secured = false;
  }
  if (ends[0] > STDERR_FILENO) {
    ::close(ends[0]);
    streams.secured = false;
  }
  if (ends[1] > STDERR_FILENO) ::close(ends[1]);
  struct stat plug;
  if (!streams.secured || ::fstat(ends[0], &plug) != 0) {
    streams.secured = false;
    return streams;
  }
  streams.plugged = true;
  streams.plug = identity_of(plug);
  return streams;
}

bool is_closed_stream(const Identity& identity, const StandardStreams& streams) {
  return streams.plugged && same_file(identity, streams.plug);
}

bool names_closed_stream(const char* path, const StandardStreams& streams) {
  Identity named;
  return streams.plugged && identify_path(path, named) && is_closed_stream(named, streams);
}

bool same_file(const Identity& a, const Identity& b) {
  if (a.volume == b.volume && a.index == b.index) return true;
  // Two nodes of one disk have their own inodes but one device number.
  return a.kind == Kind::device && b.kind == Kind::device && a.device == b.device;
}

File::File() : handle(-1) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle >= 0) ::close(handle);
    handle = other.release();
  }
  return *this;
}

File::~File() {
  if (handle >= 0) ::close(handle);
}

bool File::is_open() const {
  return handle >= 0;
}

Handle File::release() {
  const Handle h = handle;
  handle = -1;
  return h;
}

bool File::close_checked() {
  return ::close(release()) == 0;
}

bool File::identify(Identity& identity) const {
  struct stat file;
  if (::fstat(handle, &file) != 0) return false;
  identity = identity_of(file);
  return true;
}

int64_t File::read_some(uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t got = ::read(handle, data, size);
    if (got >= 0 || !retry_after(handle, POLLIN)) return got;
  }
}

bool File::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(handle, data, size);
    if (put < 0 && retry_after(handle, POLLOUT)) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

int64_t File::measure() {
  const off_t size = ::lseek(handle, 0, SEEK_END);
  if (size < 0 || ::lseek(handle, 0, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(size);
}

bool File::rewind() {
  return ::lseek(handle, 0, SEEK_SET) == 0;
}

bool File::truncate() {
  return ::ftruncate(handle, 0) == 0;
}

bool File::lock_exclusive() {
  return ::flock(handle, LOCK_EX) == 0;
}

File duplicate_standard_input() {
  return duplicate(STDIN_FILENO);
}

File duplicate_standard_output() {
  return duplicate(STDOUT_FILENO);
}

File open_input(const char* path) {
  File file(::open(path, O_RDONLY | O_CLOEXEC));
  if (file.is_open() || errno != ENXIO) return file;
  // A socket refuses to be opened. Among this process's descriptors, the
  // one that is that very socket (one inode per socket) gives its bytes.
  struct stat named;
  if (::stat(path, &named) != 0 || !S_ISSOCK(named.st_mode)) return file;
  DIR* const held = ::opendir("/proc/self/fd");
  if (held == nullptr) return file;
  while (const dirent* entry = ::readdir(held)) {
    const int fd = std::atoi(entry->d_name);
    struct stat seen;
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(held) ||
        ::fstat(fd, &seen) != 0) {
      continue;
    }
    if (S_ISSOCK(seen.st_mode) && seen.st_dev == named.st_dev && seen.st_ino == named.st_ino) {
      file = duplicate(fd);
      break;
    }
  }
  ::closedir(held);
  return file;
}

bool names_fifo(const char* path, Identity& identity) {
  struct stat file;
  if (::stat(path, &file) != 0 || !S_ISFIFO(file.st_mode)) return false;
  identity = identity_of(file);
  return true;
}

bool identify_path(const char* path, Identity& identity) {
  struct stat file;
  if (::stat(path, &file) != 0) return false;
  identity = identity_of(file);
  return true;
}

File open_output(const char* path, uint32_t permissions) {
  return File(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(permissions)));
}

bool look_at_scratch(const char* path, File& look, Identity& identity) {
  look = File(::open(path, kLookOnly | O_NOFOLLOW | O_CLOEXEC));
  if (!look.is_open()) return errno == ENOENT;
  return look.identify(identity) && identity.kind == Kind::regular;
}

File reopen_scratch(const File& look, const Identity& identity) {
  File file = reopen_for_writing(look);
  Identity opened;
  if (!file.is_open() || !file.identify(opened) || !same_file(opened, identity)) return File();
  return file;
}

File create_scratch(const char* path, uint32_t permissions, bool& exists) {
  File file(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(permissions)));
  exists = !file.is_open() && errno == EEXIST;
  return file;
}

bool path_names(const char* path, const Identity& identity) {
  struct stat now;
  return ::lstat(path, &now) == 0 && same_file(identity_of(now), identity);
}

void remove_scratch(const char* path, const Identity& identity) {
  if (path_names(path, identity)) ::unlink(path);
}

}  // namespace branchconv::platform
