// Runs the two built programs as a user would and checks statuses, files
// created or left alone, output bytes and silence. On Windows the programs
// are started with CreateProcess; cases that only POSIX has are skipped
// there and say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arm64_cases.h"
#include "dispatch.h"
#include "harness.h"
#include "program_runs.h"
#include "riscv_cases.h"
#include "s390x_cases.h"
#include "stream_cases.h"
#include "test_data.h"
#include "thumb_cases.h"
#include "word_cases.h"

namespace branchconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Child;
using testing::feed;
using testing::kNullDevice;
using testing::make_pipe;
using testing::make_scratch_directory;
using testing::Path;
using testing::read_file;
using testing::start_program;
using testing::Stdio;
using testing::wait_for_program;
using testing::write_file;
#if defined(_WIN32)
using testing::pid_t;
using testing::wide;
#else
using testing::kPassedFd;
#endif

struct Program {
  const char* name;
  std::string path;
  const Rule* zones;
  bool first_of_family;  // no program before it in the table converts with its family's engines
};

// The program of every rule, as built.
std::vector<Program> programs() {
  std::vector<Program> all;
  for (const RuleEntry& entry : kRules) {
    bool first = true;
    for (const Program& before : all) first = first && before.zones->family != entry.rule.family;
    all.push_back(
        {entry.name,
         std::string(BRANCHCONV_PROGRAM_DIR) + "/" + entry.program + BRANCHCONV_PROGRAM_SUFFIX,
         &entry.rule, first});
  }
  return all;
}

// Whether the programs run under an emulator (the cross builds' qemu, or
// Wine), where a test that streams gigabytes takes minutes a program:
// there it runs once per family of engines, whose code the programs share.
#if defined(BRANCHCONV_EMULATED)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// Whether the tests run under AddressSanitizer or ThreadSanitizer.
#if defined(BRANCHCONV_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void PrintTo(const Program& program, std::ostream* os) {
  *os << program.name;
}

// Makes a symbolic link at `link` to `target`, a directory or not, whether
// or not it exists; false where this system makes none (Wine reports
// success and makes nothing).
bool make_symlink(const fs::path& target, const fs::path& link, bool directory = false) {
#if defined(_WIN32)
  // Windows's own call: the C++ library's has none there.
  const DWORD flags =
      (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  ::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags);
  const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  if (directory) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
  return true;
#endif
}

// Holds an exclusive lock on a file, as another round trip through it
// would, until it is released.
struct LockedFile {
#if defined(_WIN32)
  HANDLE file;
  explicit LockedFile(const fs::path& path)
      : file(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    OVERLAPPED whole{};
    locked = file != INVALID_HANDLE_VALUE &&
             ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  }
  void release() {
    if (file == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
#else
  int file;
  explicit LockedFile(const fs::path& path)
      : file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    locked = file >= 0 && ::flock(file, LOCK_EX) == 0;
  }
  void release() {
    if (file < 0) return;
    ::close(file);
    file = -1;
  }
#endif
  bool locked = false;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    release();
  }
};

Bytes converted(Direction direction, Bytes data, const Rule& zones) {
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, direction, zones);
  return data;
}

// The direction a MODE of "c" or "d" selects.
Direction direction_of(const char* mode) {
  return mode[0] == 'c' ? Direction::encode : Direction::decode;
}

#if !defined(_WIN32)
mode_t mode_of(const fs::path& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0) << path;
  return file.st_mode & 07777;
}

// A loop device over a scratch file, for what only a block device shows.
// Needs root and a kernel with loop support; `why_not` tells what failed.
struct LoopDevice {
  std::string path;
  std::string why_not;
  int fd = -1;

  explicit LoopDevice(const fs::path& backing) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    // Tests running at once may take the same free device; the loser tries again.
    for (int attempt = 0; control >= 0 && file >= 0 && fd < 0 && attempt < 20; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      path = "/dev/loop" + std::to_string(number);
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && ::ioctl(fd, LOOP_SET_FD, file) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) why_not = std::string("no loop device: ") + std::strerror(errno);
    if (control >= 0) ::close(control);
    if (file >= 0) ::close(file);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (fd < 0) return;
    ::ioctl(fd, LOOP_CLR_FD, 0);
    ::close(fd);
  }
};

// Waits up to 30 s for `path` to reach `size` bytes, as a program writing
// it gets there; the caller checks the size it found.
void wait_for_size(const fs::path& path, uintmax_t size) {
  std::error_code error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::file_size(path, error) != size && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// In a child between fork and exec, where only system calls are safe:
// standard input from /dev/null, standard output and error to the files
// named, or the child ends with 78.
void child_streams(const char* output, const char* error) {
  const int streams[] = {::open("/dev/null", O_RDONLY),
                         ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644),
                         ::open(error, O_WRONLY | O_CREAT | O_TRUNC, 0644)};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] < 0 || ::dup2(streams[fd], fd) != fd) ::_exit(78);
  }
}

// Then the program, with the signals it expects as a shell would leave
// them, or the end with 79.
[[noreturn]] void child_exec(const char* const* argv) {
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  ::execv(argv[0], const_cast<char* const*>(argv));
  ::_exit(79);
}

// How a traced child went: held where it was wanted, or ended first (its
// exit status, -1 after a signal), or not traceable here and killed.
struct Traced {
  bool held = false;
  int status = -1;
  std::string untraceable;
};

// Follows a child that asked to be traced (PTRACE_TRACEME, then exec) until
// one of its reads of `file` returns 0, as the read that finds a measured
// input's end does, and holds it stopped there for PTRACE_DETACH. Signals on
// the way are passed on.
Traced hold_where_read_ends(pid_t pid, const fs::path& file) {
  Traced traced;
  struct stat target {};
  const bool target_known = ::stat(file.c_str(), &target) == 0;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd/";
  uint64_t call = 0, fd = 0;  // of the system call last entered
  const auto give_up = [&](const char* what) {
    traced.untraceable = std::string(what) + ": " + std::strerror(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return traced;
  };
  for (;;) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid) return give_up("waitpid");
    if (!WIFSTOPPED(wstatus)) {
      traced.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      return traced;
    }
    uintptr_t deliver = 0;
    if (WSTOPSIG(wstatus) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <=
          0) {
        return give_up("PTRACE_GET_SYSCALL_INFO");
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        call = info.entry.nr;
        fd = info.entry.args[0];
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && call == SYS_read && info.exit.rval == 0) {
        struct stat read_from {};
        if (target_known && ::stat((descriptors + std::to_string(fd)).c_str(), &read_from) == 0 &&
            read_from.st_dev == target.st_dev && read_from.st_ino == target.st_ino) {
          traced.held = true;
          return traced;
        }
      }
    } else if (WSTOPSIG(wstatus) == SIGTRAP) {
      // The stop after exec: from here on, each system call stops it too.
      if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   reinterpret_cast<void*>(uintptr_t{PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL})) !=
          0) {
        return give_up("PTRACE_SETOPTIONS");
      }
    } else {
      deliver = static_cast<uintptr_t>(WSTOPSIG(wstatus));
    }
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) {
      return give_up("PTRACE_SYSCALL");
    }
  }
}
#endif

// What a run through pipes returned: its status and what it wrote to stdout.
struct Piped {
  int status;
  Bytes output;
};

bool write_all_to(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

#if !defined(_WIN32)
// Feeds `data` into `fifo` once a reader has opened it, as a writer that
// comes second does; gives up when `stop` is set before a reader came.
void feed_fifo(const fs::path& fifo, const Bytes& data, const std::atomic<bool>& stop) {
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      feed(fd, data, data.size(), std::chrono::milliseconds(0));
      return;
    }
    if (errno != ENXIO || stop) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
#endif

// The tests whose bytes depend on the program's rule; the others check the
// file passes, which every program shares.
bool checks_the_rule(const std::string& test) {
  for (const char* name : {"HandCheckedStreamsOfItsRule", "EncodeThenDecodeAndBackOnRealCode",
                           "LargeFileMatchesOnePassOverTheWhole"}) {
    if (test == name) return true;
  }
  return false;
}

class CommandLine : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    // Under an emulator, where each run costs many times what it does
    // natively, the file passes are checked with one program per family
    // of engines, and every program on the bytes of its rule.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string base = test.substr(0, test.find('/'));
    if (kEmulated && !GetParam().first_of_family && !checks_the_rule(base)) {
      GTEST_SKIP() << "under emulation, the file passes run with one program of each family";
    }
#if !defined(_WIN32)
    // Feeding a program that stopped reading must fail a write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    dir_ = make_scratch_directory();
    ASSERT_FALSE(dir_.empty());
    io_ = dir_ / "io";
    fs::create_directory(io_);
    std::mt19937 rng(11);
    sample_ = testing::dense_random(rng, 3000);
    const Bytes code = testing::x86_code();
    sample_.insert(sample_.end(), code.begin(), code.begin() + 20000);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }

  const Rule& zones() const {
    return *GetParam().zones;
  }
  Path path(const char* name) const {
    return dir_ / name;
  }

  // Starts the program with `args`, its stdin and stdout set up by `stdio`
  // and stderr going to a file. Returns its pid, or -1.
  pid_t spawn(const Stdio& stdio, const std::vector<std::string>& args) {
    const Child child = start_program(GetParam().path.c_str(), args, stdio, Path(io_ / "stdout"),
                                      Path(io_ / "stderr"));
#if defined(_WIN32)
    if (child.pid >= 0) children_[child.pid] = child.process;
#endif
    return child.pid;
  }

  // Waits for the program; its exit status, or -1 when it did not exit
  // normally. It must not have written to stderr.
  int wait_for(pid_t pid) {
#if defined(_WIN32)
    const Child child{pid, children_[pid]};
    children_.erase(pid);
#else
    const Child child{pid};
#endif
    const int status = wait_for_program(child);
    EXPECT_TRUE(read_file(io_ / "stderr").empty()) << "stderr not silent";
    return status;
  }

#if !defined(_WIN32)
  // As `finish`, for a run that may hang: one still running after `limit`
  // is killed and gives -2.
  int finish_within(pid_t pid, std::chrono::seconds limit, const Stdio& stdio = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &wstatus, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(done, pid);
    EXPECT_TRUE(read_file(io_ / "stderr").empty()) << "stderr not silent";
    if (stdio.out.empty()) {
      EXPECT_TRUE(read_file(io_ / "stdout").empty()) << "stdout not silent";
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
#endif

  // Runs the program with `args` and returns its exit status (-1 when it did
  // not exit normally). Every run must print nothing at all.
  int run(const std::vector<std::string>& args, const Stdio& stdio = {}) {
    const pid_t pid = start(args, stdio);
    return pid < 0 ? -1 : finish(pid, stdio);
  }

  // The two halves of `run`, for runs that overlap.
  pid_t start(const std::vector<std::string>& args, const Stdio& stdio = {}) {
#if defined(_WIN32)
    return spawn(stdio, args);
#else
    // The child inherits the limit; this process writes no file meanwhile.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (file_size_limit_ != 0) {
      const rlimit limited{file_size_limit_, saved.rlim_max};
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const pid_t pid = spawn(stdio, args);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    return pid;
#endif
  }
  int finish(pid_t pid, const Stdio& stdio = {}) {
    const int status = wait_for(pid);
    if (stdio.out.empty()) {
      EXPECT_TRUE(read_file(io_ / "stdout").empty()) << "stdout not silent";
    }
    return status;
  }

  // Runs the program with stdin fed `size` bytes (cyclically from
  // `pattern`) through a pipe and stdout read through another. After `keep`
  // bytes of output the reading end is closed, as `| head -c keep` does.
  // `nonblocking` hands the program pipe ends in non-blocking mode and starts
  // feeding and reading late, so that it finds its input empty and its
  // output full.
  Piped run_piped(const std::vector<std::string>& args, const Bytes& pattern, uint64_t size,
                  size_t keep = SIZE_MAX, bool nonblocking = false) {
    int in[2], out[2];
    if (!make_pipe(in) || !make_pipe(out)) {
      ADD_FAILURE() << "pipe";
      return {-1, {}};
    }
#if !defined(_WIN32)
    if (nonblocking) {
      ::fcntl(in[0], F_SETFL, O_NONBLOCK);
      ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    }
#endif
    Stdio through_pipes;
    through_pipes.in_fd = in[0];
    through_pipes.out_fd = out[1];
    const pid_t pid = spawn(through_pipes, args);
    ::close(in[0]);
    ::close(out[1]);
    Piped result{-1, {}};
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      return result;
    }
    const std::chrono::milliseconds delay(nonblocking ? 50 : 0);
    std::thread feeder(feed, in[1], std::cref(pattern), size, delay);
    std::this_thread::sleep_for(delay);
    uint8_t chunk[65536];
    while (result.output.size() < keep) {
      const size_t want = std::min(sizeof chunk, keep - result.output.size());
      const ssize_t got = ::read(out[0], chunk, want);
      if (got <= 0) break;
      result.output.insert(result.output.end(), chunk, chunk + got);
    }
    ::close(out[0]);
    result.status = wait_for(pid);
    feeder.join();
    return result;
  }

  Piped run_piped(const std::vector<std::string>& args, const Bytes& input) {
    return run_piped(args, input, input.size());
  }

  Path dir_;
  Path io_;
  Bytes sample_;
#if defined(_WIN32)
  std::map<pid_t, HANDLE> children_;  // the processes started and not waited for
#else
  rlim_t file_size_limit_ = 0;  // the runs' `ulimit -f` in bytes, 0 for none
#endif
};

TEST_P(CommandLine, ArgumentCountOtherThanThreeTouchesNothing) {
  const auto in = path("in"), out = path("out"), extra = path("extra");
  write_file(in, sample_);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"c"},
      {"c", in},
      {"c", in, out, extra},
      {"t" + path("mid").string(), in, out, extra, extra},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run(args), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_FALSE(fs::exists(path("mid")));
    EXPECT_EQ(read_file(in), sample_);
  }
}

TEST_P(CommandLine, ModeIsChosenByItsFirstCharacterOnly) {
  struct Case {
    const char* mode;
    Direction direction;
  };
  const Case cases[] = {
      {"c", Direction::encode}, {"compress", Direction::encode}, {"d", Direction::decode},
      {"C", Direction::decode}, {"x", Direction::decode},        {"", Direction::decode},
      {"T", Direction::decode}, {"decode", Direction::decode},   {"-c", Direction::decode}};
  const auto in = path("in"), out = path("out");
  write_file(in, sample_);
  ASSERT_NE(converted(Direction::encode, sample_, zones()), sample_);
  ASSERT_NE(converted(Direction::decode, sample_, zones()), sample_);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    write_file(out, Bytes(sample_.size() * 2, 0x55));  // truncated, not merged
    EXPECT_EQ(run({c.mode, in, out}), 0);
    EXPECT_EQ(read_file(out), converted(c.direction, sample_, zones()));
  }
}

TEST_P(CommandLine, HandCheckedStreamsOfItsRule) {
  const auto in = path("in"), out = path("out");
  int checked = 0;
  for (const auto& c : testing::stream_cases()) {
    if (c.zones != GetParam().zones->zones) continue;
    SCOPED_TRACE(c.why);
    write_file(in, testing::hex(c.input));
    EXPECT_EQ(run({c.direction == Direction::encode ? "c" : "d", in, out}), 0);
    EXPECT_EQ(testing::to_hex(read_file(out)), c.expected);
    ++checked;
  }
  // A word rule's case at a small offset is put there in the file, after
  // zero words, which no word rule converts; a RISC-V case after zero bytes,
  // 16-bit instructions that step the walk by 2 onto its offset, and a case
  // of a rule on the 2-byte grid after zero halfwords, which match nothing.
  const RuleFamily family = GetParam().zones->family;
  const unsigned grid = family == RuleFamily::riscv || family == RuleFamily::grid2 ? 2 : 4;
  const auto check_at = [&](const char* why, Direction direction, uint64_t offset,
                            const char* input, const char* expected, bool whole_words) {
    if (offset != 0 && (!whole_words || offset % grid != 0 || offset > 65536)) return;
    SCOPED_TRACE(why);
    Bytes file(offset, 0), want(offset, 0);
    const Bytes bytes = testing::hex(input), converted_bytes = testing::hex(expected);
    file.insert(file.end(), bytes.begin(), bytes.end());
    want.insert(want.end(), converted_bytes.begin(), converted_bytes.end());
    write_file(in, file);
    EXPECT_EQ(run({direction == Direction::encode ? "c" : "d", in, out}), 0);
    EXPECT_EQ(testing::to_hex(read_file(out)), testing::to_hex(want));
    ++checked;
  };
  if (GetParam().zones->family == RuleFamily::arm64) {
    for (const auto& c : testing::arm64_cases()) {
      check_at(c.why, c.direction, c.offset, c.input, c.expected, c.whole);
    }
  }
  for (const auto& c : testing::word_cases()) {
    if (c.rule != testing::entry_of(*GetParam().zones).number) continue;
    check_at(c.why, c.direction, c.offset, c.input, c.expected, c.whole);
  }
  if (family == RuleFamily::riscv) {
    for (const auto& c : testing::riscv_cases()) {
      check_at(c.why, c.direction, c.offset, c.input, c.expected, c.whole);
    }
  }
  if (family == RuleFamily::grid2) {
    switch (GetParam().zones->halves->kind) {
      case Grid2Kind::thumb:
        for (const auto& c : testing::thumb_cases()) {
          check_at(c.why, c.direction, c.offset, c.input, c.expected, c.whole);
        }
        break;
      case Grid2Kind::s390x:
        for (const auto& c : testing::s390x_cases()) {
          check_at(c.why, c.direction, c.offset, c.input, c.expected, c.whole);
        }
        break;
    }
  }
  EXPECT_GT(checked, 5);
}

// Under names that are not ASCII too, which Windows passes as UTF-16.
TEST_P(CommandLine, EncodeThenDecodeAndBackOnRealCode) {
  const Bytes code = testing::x86_code();
  const Path in = dir_ / fs::u8path(u8"pr\u00fcfung \u00fc.bin"), once = path("once"),
             back = dir_ / fs::u8path(u8"\u00fcbersetzt \u65e5\u672c");
  write_file(in, code);
  for (const char* first : {"c", "d"}) {
    SCOPED_TRACE(first);
    const Direction direction = direction_of(first);
    EXPECT_EQ(run({first, in, once}), 0);
    EXPECT_EQ(read_file(once), converted(direction, code, zones()));
    EXPECT_EQ(run({first[0] == 'c' ? "d" : "c", once, back}), 0);
    EXPECT_EQ(read_file(back), code);
  }
}

// Files are converted in blocks; calls straddling every plausible block
// edge must come out as from one pass over the whole file.
TEST_P(CommandLine, LargeFileMatchesOnePassOverTheWhole) {
  std::mt19937 rng(23);
  Bytes input = testing::dense_random(rng, 5 * 65536 + 77);
  const Bytes call = testing::hex("E8 10 00 00 00");
  // The opcode 1 to 8 bytes before each 4 KiB edge: the operand, or the
  // byte whose arrival tests it, lies past the edge.
  for (size_t edge = 4096; edge < input.size(); edge += 4096) {
    const size_t before = 1 + (edge / 4096) % 8;
    std::copy(call.begin(), call.end(), input.begin() + static_cast<long>(edge - before));
  }
  const auto in = path("in"), out = path("out");
  write_file(in, input);
  for (const char* mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    const Direction direction = direction_of(mode);
    EXPECT_EQ(run({mode, in, out}), 0);
    EXPECT_EQ(read_file(out), converted(direction, input, zones()));
  }
}

TEST_P(CommandLine, EmptyInputGivesEmptyOutput) {
  write_file(path("in"), {});
  EXPECT_EQ(run({"c", path("in"), path("out")}), 0);
  EXPECT_TRUE(fs::exists(path("out")));
  EXPECT_EQ(fs::file_size(path("out")), 0u);
}

TEST_P(CommandLine, MissingInputCreatesNoOutput) {
  for (const char* mode : {"c", "d"}) {
    EXPECT_EQ(run({mode, path("absent"), path("out")}), 1);
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_P(CommandLine, OutputThatCannotBeCreatedFails) {
  write_file(path("in"), sample_);
  EXPECT_EQ(run({"c", path("in"), path("no-such-dir/out")}), 1);
  EXPECT_EQ(run({"c", path("in"), dir_}), 1);  // a directory
  EXPECT_EQ(read_file(path("in")), sample_);

#if !defined(_WIN32)
  // A file that may not shrink, reached by the path procfs gives it: it
  // cannot be truncated, so it is not written over either.
  const int sealed = ::memfd_create("out", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (sealed < 0) GTEST_SKIP() << "no memfd: " << std::strerror(errno);
  const Bytes longer(sample_.size() * 2, 0x55);
  ASSERT_TRUE(write_all_to(sealed, longer.data(), longer.size()));
  ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string by_path =
      "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(sealed);
  EXPECT_EQ(run({"c", path("in"), by_path}), 1);
  EXPECT_EQ(read_file(by_path), longer);
  ::close(sealed);
#endif
}

// Inputs that open but cannot be read whole, outputs that cannot take the
// bytes: never success, never bytes that were not read.
TEST_P(CommandLine, FailedReadsAndWritesAreFailures) {
  write_file(path("in"), sample_);

  EXPECT_EQ(run({"c", dir_, path("out")}), 1);  // input is a directory
  EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);

  if (fs::exists("/dev/full")) {
    EXPECT_EQ(run({"c", path("in"), "/dev/full"}), 1);
    EXPECT_EQ(run({"t" + path("mid").string(), path("in"), "/dev/full"}), 1);
    // No opcode near its end, so nothing is left to write after the blocks.
    write_file(path("zeros"), Bytes(1000, 0));
    EXPECT_EQ(run({"c", path("zeros"), "/dev/full"}), 1);
  }

  // Files that open and fail their read: by path, within the measured size
  // or at the byte that checks its end, and as a standard input.
  const char* unreadable[] = {
      "/sys/class/net/lo/speed",                   // 4096 bytes by its size
      "/proc/sys/net/ipv6/conf/lo/stable_secret",  // 0 bytes by its size
  };
  for (const char* source : unreadable) {
    std::ifstream check(source, std::ios::binary);
    char byte;
    if (!check || check.get(byte)) continue;
    SCOPED_TRACE(source);
    fs::remove(path("out"));
    EXPECT_EQ(run({"c", source, path("out")}), 1);
    EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);
    const Stdio stdin_on_source{source, path("out").string()};
    EXPECT_EQ(run({"c", "-", "-"}, stdin_on_source), 1);
    EXPECT_EQ(fs::file_size(path("out")), 0u);
  }

  // sysfs reports a size larger than what a read delivers.
  const char* short_file = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::ifstream probe(short_file, std::ios::binary);
  if (probe && fs::file_size(short_file) > read_file(short_file).size()) {
    fs::remove(path("out"));
    EXPECT_EQ(run({"c", short_file, path("out")}), 1);
    EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);
  }
}

// Sizes that lie: these report 0 bytes (or are measured before they grow)
// and deliver more. One byte past the measured size must fail the pass, and
// a file that cannot be measured at all (a seq file has no end to seek to)
// is refused.
// procfs and sysfs also let a directory be opened and measured like a file;
// it must be refused before OUTPUT (or PATH) is touched.
TEST_P(CommandLine, InputsWhoseSizeLiesFail) {
#if defined(_WIN32)
  GTEST_SKIP() << "procfs, sysfs and devices such as /dev/zero are POSIX's";
#else
  const auto out = path("out"), mid = path("mid");
  const std::string round_trip = "t" + mid.string();
  const Bytes precious = testing::hex("70 72 65 63 69 6F 75 73 0A");
  const struct {
    const char* source;
    bool directory;
  } sources[] = {
      {"/proc/sys/kernel/hostname", false}, {"/dev/zero", false}, {"/dev/urandom", false},
      {"/proc/self/status", false},         {"/proc/self", true}, {"/sys/kernel", true},
  };
  for (const auto& source : sources) {
    if (!fs::exists(source.source)) continue;
    for (const std::string& mode : {std::string("c"), std::string("d"), round_trip}) {
      SCOPED_TRACE(mode + " " + source.source);
      fs::remove(out);
      fs::remove(mid);
      if (source.directory) write_file(out, precious);
      EXPECT_EQ(run({mode, source.source, out}), 1);
      if (source.directory) {
        EXPECT_EQ(read_file(out), precious);
        EXPECT_FALSE(fs::exists(mid));
      } else if (mode == round_trip) {
        EXPECT_FALSE(fs::exists(out));
      }
    }
  }
#endif
}

// An input cut or grown after it was read, while its output is still being
// written: the pass fails, though every byte it read was there. OUTPUT is a
// FIFO of one page that this test fills up before it changes the input.
TEST_P(CommandLine, InputChangedWhileItsOutputIsWrittenFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a FIFO whose size can be set";
#else
  const auto in = path("in"), fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "grown");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int page = ::fcntl(reader, F_SETPIPE_SZ, 4096) >= 0 ? ::fcntl(reader, F_GETPIPE_SZ) : -1;
    // The whole input must be read at once, before the output fills the pipe.
    if (page <= 0 || 2 * page > 64 * 1024) {
      ::close(reader);
      GTEST_SKIP() << "cannot make a FIFO smaller than half a block";
    }
    Bytes input = sample_;
    input.resize(2 * static_cast<size_t>(page), 0x90);
    write_file(in, input);
    const pid_t pid = start({"c", in, fifo});
    ASSERT_GT(pid, 0);
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((::ioctl(reader, FIONREAD, &queued) != 0 || queued < page) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(queued, page);
    fs::resize_file(in, cut ? input.size() / 2 : input.size() * 2);
    ::fcntl(reader, F_SETFL, 0);
    uint8_t chunk[4096];
    while (::read(reader, chunk, sizeof chunk) > 0) {
    }
    ::close(reader);
    EXPECT_EQ(finish(pid), 1);
  }
#endif
}

// The round trip's INPUT cut or grown after its last byte was read, before
// the encoding pass ends: that pass fails, so the decoding pass never runs
// and no OUTPUT is made. Nothing in that pass waits on another process
// (PATH is a regular file), so the test traces the program and changes
// INPUT when the read that found its end returns.
TEST_P(CommandLine, RoundTripFailsWhenItsInputChangesSizeOnceRead) {
#if defined(_WIN32)
  GTEST_SKIP() << "holds the program with ptrace, which is Linux's";
#else
  const auto in = path("in"), mid = path("mid"), out = path("out");
  const std::string round_trip = "t" + mid.string();
  const std::string err = (io_ / "stderr").string(), quiet = (io_ / "stdout").string();
  const char* const argv[] = {GetParam().path.c_str(), round_trip.c_str(), in.c_str(), out.c_str(),
                              nullptr};
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "grown");
    write_file(in, sample_);
    fs::remove(mid);
    fs::remove(out);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only system calls between fork and exec; 77 tells that this
      // process may not be traced.
      child_streams(quiet.c_str(), err.c_str());
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
      child_exec(argv);
    }
    const Traced traced = hold_where_read_ends(pid, in);
    if (!traced.untraceable.empty()) {
      GTEST_SKIP() << "cannot trace the program: " << traced.untraceable;
    }
    if (!traced.held && traced.status == 77) GTEST_SKIP() << "cannot trace the program here";
    ASSERT_TRUE(traced.held) << "ended with " << traced.status << " before it read INPUT's end";
    fs::resize_file(in, cut ? sample_.size() / 2 : sample_.size() * 2);
    ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(finish(pid), 1);
    EXPECT_FALSE(fs::exists(out));
  }
#endif
}

TEST_P(CommandLine, InputsOf2To31BytesOrMoreAreRefused) {
  const struct {
    const char* why;
    uint64_t size;
  } cases[] = {
      {"exactly 2^31", uint64_t{1} << 31},
      {"4 GiB + 100, whose low 32 bits say 100", (uint64_t{1} << 32) + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto in = path("sparse");
    { std::ofstream create(in); }
    fs::resize_file(in, c.size);
    fs::remove(path("out"));
    EXPECT_EQ(run({"c", in, path("out")}), 1);
    EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);
    fs::remove(in);
  }
}

TEST_P(CommandLine, SameFileAsInputAndOutputIsRefusedIntact) {
  const auto in = path("in"), mid = path("mid");
  write_file(in, sample_);
  fs::create_hard_link(in, path("hard"));
  const bool links = make_symlink(in, path("soft"));
#if defined(_WIN32)
  // The spellings Windows adds: another case, and the short name of a long
  // one (a hard link here, so that the input keeps its own name).
  const std::string other_case = (dir_ / "IN").string();
  fs::create_hard_link(in, path("a long name for the input.binary"));
  wchar_t short_name[MAX_PATH] = L"";
  ASSERT_GT(::GetShortPathNameW(path("a long name for the input.binary").wstring().c_str(),
                                short_name, MAX_PATH),
            0u);
  const std::string short_path = Path(fs::path(short_name));
  ASSERT_NE(fs::path(short_path).filename(), "a long name for the input.binary");
#endif
  const std::string round_trip = "t" + mid.string();
#if defined(__linux__)
  // A refused path is not even opened for writing: a watcher of the file
  // would see a write. Every name of the input is one inode, watched here.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, in.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  const auto written_to = [watch] {
    char events[4096];
    bool any = false;
    while (::read(watch, events, sizeof events) > 0) any = true;
    return any;
  };
#endif
  const Stdio stdin_is_in{in.string(), "", O_WRONLY | O_CREAT | O_TRUNC};
  const Stdio stdout_appends_to_in{"/dev/null", in.string(), O_WRONLY | O_APPEND};
  const Stdio both_on_in{in.string(), in.string(), O_WRONLY | O_APPEND};
  const struct {
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
    {{"c", in, in}, {}},
    {{"d", in, in}, {}},
    {{"c", in, (dir_ / "." / "in").string()}, {}},
    {{"c", in, dir_.string() + "//in"}, {}},
    {{"c", in, path("hard")}, {}},
    {{"c", in, path("soft")}, {}},
#if defined(_WIN32)
    {{"c", in, other_case}, {}},
    {{"d", other_case, in}, {}},
    {{"c", in, short_path}, {}},
    {{"t" + short_path, in, path("out")}, {}},
#endif
    {{"d", path("soft"), in}, {}},
    {{"t" + in.string(), in, path("out")}, {}},  // intermediate is the input
    {{"t" + path("hard").string(), in, path("out")}, {}},
    {{"t" + path("soft").string(), in, path("out")}, {}},
    {{"t" + mid.string(), mid, path("out")}, {}},
    // The round trip's OUTPUT is its INPUT: refused before the intermediate is written.
    {{round_trip, in, in}, {}},
    // OUTPUT is an intermediate that does not exist yet: refused, and the
    // intermediate created for the check is gone again.
    {{round_trip, in, mid}, {}},
    {{round_trip, in, (dir_ / "." / "in").string()}, {}},
    {{round_trip, in, path("hard")}, {}},
    {{round_trip, in, path("soft")}, {}},
    {{round_trip, "-", in}, stdin_is_in},
    {{round_trip, in, "-"}, stdout_appends_to_in},
    {{round_trip, "-", "-"}, both_on_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const bool through_link = std::any_of(c.args.begin(), c.args.end(), [&](const std::string& a) {
      return a.find(path("soft").string()) != std::string::npos;
    });
    if (through_link && !links) continue;  // said below
    EXPECT_EQ(run(c.args, c.stdio), 1);
    EXPECT_EQ(read_file(in), sample_);
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_FALSE(fs::exists(mid));
#if defined(__linux__)
    // Where the test opens the input as standard output, that shows too.
    const bool stdout_is_in = c.stdio.out == in.string();
    EXPECT_TRUE(!written_to() || stdout_is_in) << "INPUT was opened for writing";
#endif
  }

  // OUTPUT is the intermediate: refused before the intermediate is
  // truncated, or opened for writing.
  const Bytes earlier = converted(Direction::encode, sample_, zones());
  write_file(mid, earlier);
  fs::permissions(mid, fs::perms(0640));
#if defined(__linux__)
  ASSERT_GE(::inotify_add_watch(watch, mid.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
#endif
  EXPECT_EQ(run({round_trip, in, mid}), 1);
  EXPECT_EQ(read_file(mid), earlier);
#if defined(__linux__)
  EXPECT_FALSE(written_to()) << "PATH, which is OUTPUT, was opened for writing";
  ::close(watch);
#endif
#if !defined(_WIN32)
  EXPECT_EQ(mode_of(mid), 0640u);
#endif
  if (!links) GTEST_SKIP() << "the cases through a symbolic link: this system makes none";
}

// A device is the same file as INPUT through any node of it and through
// any descriptor, the one standard input and output share included.
TEST_P(CommandLine, SameDeviceByAnyNodeOrDescriptorIsRefusedIntact) {
#if defined(_WIN32)
  GTEST_SKIP() << "loop devices and device nodes are POSIX's";
#else
  const auto backing = path("backing"), alias = path("alias"), out = path("out");
  Bytes content = sample_;
  content.resize(64 * 1024, 0xE8);
  write_file(backing, content);
  const LoopDevice device(backing);
  if (device.fd < 0) GTEST_SKIP() << device.why_not;
  struct stat node {};
  ASSERT_EQ(::stat(device.path.c_str(), &node), 0);
  if (::mknod(alias.c_str(), S_IFBLK | 0600, node.st_rdev) != 0) {
    GTEST_SKIP() << "cannot make a second device node: " << std::strerror(errno);
  }
  // A path refused as OUTPUT is not even opened for writing. Only the alias
  // is watched: the runs' standard streams open the device's own node.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, alias.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  const std::string dev = device.path, round_trip = "t" + path("mid").string();
  const Stdio stdout_on_dev{"/dev/null", dev, O_WRONLY};
  const Stdio stdin_on_dev{dev, ""};
  const Stdio both_on_dev{dev, "", O_WRONLY, true};
  const struct {
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
      {{"c", dev, alias}, {}},
      {{"d", alias, dev}, {}},
      {{"c", dev, "-"}, stdout_on_dev},
      {{"d", alias, "-"}, stdout_on_dev},
      {{"c", "-", alias}, stdin_on_dev},
      {{"c", "-", "-"}, both_on_dev},
      {{"d", "-", "-"}, both_on_dev},
      {{round_trip, dev, alias}, {}},
      {{round_trip, alias, "-"}, stdout_on_dev},
      {{round_trip, "-", "-"}, both_on_dev},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    EXPECT_EQ(run(c.args, c.stdio), 1);
    EXPECT_TRUE(read_file(dev) == content);
    EXPECT_FALSE(fs::exists(path("mid")));
  }
  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0) << "a refused OUTPUT was opened for writing";
  ::close(watch);
#endif
}

// A disk is measured and read like a file, and is written without being
// truncated; two disks are two files, though they are of one type.
TEST_P(CommandLine, DevicesConvertLikeFiles) {
#if defined(_WIN32)
  GTEST_SKIP() << "loop devices are POSIX's";
#else
  std::mt19937 rng(5);
  Bytes content = testing::dense_random(rng, 64 * 1024);
  write_file(path("backing"), content);
  write_file(path("other-backing"), Bytes(content.size(), 0));
  const LoopDevice device(path("backing"));
  if (device.fd < 0) GTEST_SKIP() << device.why_not;
  const LoopDevice other(path("other-backing"));
  if (other.fd < 0) GTEST_SKIP() << other.why_not;
  const Bytes encoded = converted(Direction::encode, content, zones());
  ASSERT_NE(encoded, content);

  EXPECT_EQ(run({"c", device.path, path("out")}), 0);
  EXPECT_TRUE(read_file(path("out")) == encoded);
  EXPECT_EQ(run({"c", device.path, other.path}), 0);
  EXPECT_TRUE(read_file(other.path) == encoded);
  EXPECT_EQ(run({"d", path("out"), device.path}), 0);
  EXPECT_TRUE(read_file(device.path) == content);
#endif
}

// New files are never more readable than INPUT: they get its permission
// bits less the umask, as cp gives them, and a stream's 0666 less the umask.
// An existing OUTPUT keeps its own mode.
TEST_P(CommandLine, NewFilesTakeTheInputsPermissionBits) {
#if defined(_WIN32)
  GTEST_SKIP()
      << "permission bits and the umask are POSIX's; Windows files take their folder's permissions";
#else
  const auto in = path("in"), out = path("out"), mid = path("mid"), back = path("back");
  const struct {
    mode_t input;
    mode_t umask;
    mode_t created;
  } cases[] = {
      {0600, 022, 0600},  {0640, 022, 0640}, {0755, 022, 0755},
      {04755, 022, 0755}, {02711, 0, 0711},  {0666, 027, 0640},
  };
  const mode_t saved = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " umask " + std::to_string(c.umask));
    write_file(in, sample_);
    ASSERT_EQ(::chmod(in.c_str(), c.input), 0);
    ::umask(c.umask);
    for (const auto& f : {out, mid, back}) fs::remove(f);
    EXPECT_EQ(run({"c", in, out}), 0);
    EXPECT_EQ(mode_of(out), c.created);
    EXPECT_EQ(run({"t" + mid.string(), in, back}), 0);
    EXPECT_EQ(mode_of(mid), c.created);
    EXPECT_EQ(mode_of(back), c.created);
    EXPECT_EQ(read_file(back), sample_);

    fs::remove(out);
    EXPECT_EQ(run({"c", "-", out}, Stdio{in.string(), ""}), 0);
    EXPECT_EQ(mode_of(out), 0666 & ~c.umask);
  }
  ::umask(saved);

  write_file(in, sample_);
  ::chmod(in.c_str(), 0600);
  write_file(out, {});
  ::chmod(out.c_str(), 0604);
  EXPECT_EQ(run({"c", in, out}), 0);
  EXPECT_EQ(mode_of(out), 0604u);
  EXPECT_EQ(read_file(out), converted(Direction::encode, sample_, zones()));
#endif
}

// `ulimit -f`: the refused write fails the pass; no signal ends the program.
TEST_P(CommandLine, FileSizeLimitFailsTheWrite) {
#if defined(_WIN32)
  GTEST_SKIP() << "ulimit -f is POSIX's";
#else
  const auto in = path("in");
  write_file(in, sample_);
  file_size_limit_ = 4096;
  // One byte over the limit, that byte an opcode the pass holds back to the
  // end: only the very last write is refused.
  Bytes last_over = Bytes(file_size_limit_, 0);
  last_over.push_back(0xE8);
  write_file(path("last-over"), last_over);
  const Stdio stdin_is_in{in.string(), "", O_WRONLY | O_CREAT | O_TRUNC};
  const struct {
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
      {{"c", in, path("out")}, {}},
      {{"d", "-", path("out")}, stdin_is_in},
      {{"t" + path("mid").string(), in, path("out")}, {}},
      {{"c", path("last-over"), path("out")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    EXPECT_EQ(run(c.args, c.stdio), 1);
    EXPECT_EQ(read_file(in), sample_);
  }
#endif
}

// A planted link at the intermediate's path must not redirect the writes.
TEST_P(CommandLine, RoundTripDoesNotFollowALinkAtItsIntermediate) {
  const auto in = path("in"), private_file = path("private"), out = path("out");
  write_file(in, sample_);
  const Bytes secret = testing::hex("53 45 43 52 45 54");
  write_file(private_file, secret);
  // A link to a directory too, which on Windows is what a junction is for.
  fs::create_directory(path("private-dir"));
  if (!make_symlink(private_file, path("link.bcv")) ||
      !make_symlink(path("nowhere"), path("dangling.bcv")) ||
      !make_symlink(path("private-dir"), path("dir-link.bcv"), true)) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  for (const char* link : {"link.bcv", "dangling.bcv", "dir-link.bcv"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(run({"t" + path(link).string(), in, out}), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(read_file(private_file), secret);
    EXPECT_FALSE(fs::exists(path("nowhere")));
    EXPECT_TRUE(fs::is_empty(path("private-dir")));
  }
}

// A PATH that another process holds locked: the round trip waits for the
// lock, then runs, and gives back its input.
TEST_P(CommandLine, RoundTripWaitsForAPathLockedByAnotherProcess) {
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);
  LockedFile lock(mid);
  ASSERT_TRUE(lock.locked);
  const pid_t pid = start({"t" + mid.string(), in, out});
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(out)) << "the round trip did not wait for the lock";
  EXPECT_EQ(fs::file_size(mid), 0u);
  lock.release();
  EXPECT_EQ(finish(pid), 0);
  EXPECT_EQ(read_file(out), sample_);
  EXPECT_EQ(read_file(mid), converted(Direction::encode, sample_, zones()));
}

// Round trips through one intermediate at the same time: each must give
// back its own input, never the other's.
TEST_P(CommandLine, ConcurrentRoundTripsThroughOnePathEachRestoreTheirInput) {
  Bytes first = testing::large_x86_code();
  first.resize(8 << 20, 0xE8);
  Bytes second = first;
  std::reverse(second.begin(), second.end());
  write_file(path("first"), first);
  write_file(path("second"), second);
  const std::string shared = "t" + path("shared.bcv").string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const pid_t a = start({shared, path("first"), path("out-first")});
    const pid_t b = start({shared, path("second"), path("out-second")});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(finish(b), 0);
    EXPECT_TRUE(read_file(path("out-first")) == first);
    EXPECT_TRUE(read_file(path("out-second")) == second);
    const Bytes left = read_file(path("shared.bcv"));
    EXPECT_TRUE(left == converted(Direction::encode, first, zones()) ||
                left == converted(Direction::encode, second, zones()));
  }
}

// An overlay's merged path and its upper layer's path name one file with
// different device and inode numbers. The output's truncation must show as
// an input that shrank, never as an empty success.
TEST_P(CommandLine, OneFileUnderTwoMountsFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "overlay mounts are Linux's";
#else
  for (const char* sub : {"lower", "upper", "work", "merged"}) fs::create_directory(path(sub));
  const std::string options = "lowerdir=" + path("lower").string() +
                              ",upperdir=" + path("upper").string() +
                              ",workdir=" + path("work").string();
  if (::mount("overlay", path("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{path("merged").string()};
  const auto merged = path("merged") / "f", upper = path("upper") / "f";
  for (const char* mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    write_file(upper, sample_);
    ASSERT_EQ(read_file(merged), sample_);
    EXPECT_EQ(run({mode, merged, upper}), 1);
  }
  // The round trip has read all of INPUT before it opens OUTPUT, so here it
  // loses nothing.
  write_file(upper, sample_);
  EXPECT_EQ(run({"t" + path("mid").string(), merged, upper}), 0);
  EXPECT_EQ(read_file(merged), sample_);
#endif
}

TEST_P(CommandLine, RoundTripLeavesEncodedIntermediateAndRestoresInput) {
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);
  EXPECT_EQ(run({"t" + mid.string(), in, out}), 0);
  EXPECT_EQ(read_file(mid), converted(Direction::encode, sample_, zones()));
  EXPECT_EQ(read_file(out), sample_);

  // An existing, longer intermediate is replaced, not written over.
  write_file(mid, Bytes(sample_.size() * 2, 0x55));
  fs::remove(out);
  EXPECT_EQ(run({"t" + mid.string(), in, out}), 0);
  EXPECT_EQ(read_file(mid), converted(Direction::encode, sample_, zones()));
  EXPECT_EQ(read_file(out), sample_);
}

TEST_P(CommandLine, RoundTripFailsWhenEitherPassFails) {
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);

  // "t" alone: the empty intermediate path cannot be created.
  EXPECT_EQ(run({"t", in, out}), 1);
  EXPECT_FALSE(fs::exists(out));

  // A missing input must not decode a stale intermediate into the output.
  const Bytes stale = converted(Direction::encode, sample_, zones());
  write_file(mid, stale);
  EXPECT_EQ(run({"t" + mid.string(), path("absent"), out}), 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(mid), stale);

  // The decoding pass fails: its output cannot be created.
  EXPECT_EQ(run({"t" + mid.string(), in, path("no-such-dir/out")}), 1);
  EXPECT_EQ(read_file(mid), stale);
}

// Another program rewrites PATH between the passes, keeping its length.
// OUTPUT is a FIFO, whose opening waits for this test to read it: by then
// the encoding pass is done, and the change is made in that pause. One byte
// changes, at the start, in the middle, or last, where it ends a stretch
// shorter than the words the check takes in.
TEST_P(CommandLine, RoundTripFailsWhenPathChangesBetweenThePasses) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a FIFO as OUTPUT to hold the round trip between its passes";
#else
  const auto in = path("in"), mid = path("mid"), fifo = path("fifo");
  write_file(in, sample_);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const size_t changed : {size_t{0}, sample_.size() / 2, sample_.size() - 1}) {
    SCOPED_TRACE(changed);
    fs::remove(mid);
    const pid_t pid = start({"t" + mid.string(), in, fifo});
    ASSERT_GT(pid, 0);
    wait_for_size(mid, sample_.size());
    ASSERT_EQ(fs::file_size(mid), sample_.size());
    {
      // In place, as an editor that writes back over a file would.
      std::fstream change(mid, std::ios::binary | std::ios::in | std::ios::out);
      const auto at = static_cast<std::streamoff>(changed);
      change.seekg(at);
      const int was = change.get();
      change.seekp(at);
      change.put(static_cast<char>(~was));
    }
    Bytes decoded = read_file(fifo);
    EXPECT_EQ(finish(pid), 1);
    EXPECT_EQ(decoded.size(), sample_.size());
  }
#endif
}

// PATH renamed over, unlinked, or gone with its directory while the round
// trip runs: the file written and read back is intact, but PATH no longer
// holds it. OUTPUT is a FIFO, as above, so that the change is made between
// the passes.
TEST_P(CommandLine, RoundTripFailsWhenPathIsReplacedBeforeItEnds) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a FIFO as OUTPUT to hold the round trip between its passes";
#else
  const auto in = path("in"), fifo = path("fifo"), other = path("other");
  const fs::path scratch = path("scratch"), mid = scratch / "mid";
  write_file(in, sample_);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* how;
    void (*change)(const fs::path& mid, const fs::path& other);
  } cases[] = {
      {"renamed over", [](const fs::path& m, const fs::path& o) { fs::rename(o, m); }},
      {"unlinked", [](const fs::path& m, const fs::path&) { fs::remove(m); }},
      // The name now leads to the very file written, but through a link:
      // what stands at PATH is no longer that file.
      {"replaced by a symbolic link to it",
       [](const fs::path& m, const fs::path&) {
         const fs::path keep = m.parent_path() / "keep", link = m.parent_path() / "link";
         fs::create_hard_link(m, keep);
         fs::create_symlink(keep, link);
         fs::rename(link, m);
       }},
      {"directory removed",
       [](const fs::path& m, const fs::path&) { fs::remove_all(m.parent_path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::create_directory(scratch);
    write_file(other, Bytes(sample_.size(), 0x55));
    const pid_t pid = start({"t" + mid.string(), in, fifo});
    ASSERT_GT(pid, 0);
    wait_for_size(mid, sample_.size());
    ASSERT_EQ(fs::file_size(mid), sample_.size());
    c.change(mid, other);
    const Bytes decoded = read_file(fifo);
    EXPECT_EQ(finish(pid), 1);
    EXPECT_TRUE(decoded == sample_) << "the file read back was not the one written";
    fs::remove_all(scratch);
  }
#endif
}

// Another program exchanges PATH with a FIFO and with a device node, over
// and over, while round trips run: what is opened for writing must be the
// regular file that was looked at, never what was swapped in a moment
// later. A reader blocked on a second link of the FIFO wakes whenever it is
// opened for writing; inotify on a second link of the device (a private
// node of the null device) tells when it was closed after writing. Each
// watch is proven by one write-open of this test's own, after the runs.
TEST_P(CommandLine, RoundTripNeverOpensForWritingWhatIsSwappedInAtPath) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs, device nodes and renameat2 are Linux's";
#else
  const auto in = path("in"), out = path("out"), mid = path("mid");
  const auto fifo = path("fifo"), fifo_link = path("fifo-link");
  const auto node = path("null"), node_link = path("null-link");
  write_file(in, sample_);
  write_file(mid, {});
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::link(fifo.c_str(), fifo_link.c_str()), 0);
  const auto exchange = [&](const fs::path& other) {
    return ::syscall(SYS_renameat2, AT_FDCWD, mid.c_str(), AT_FDCWD, other.c_str(),
                     RENAME_EXCHANGE) == 0;
  };
  if (!exchange(fifo) || !exchange(fifo)) {
    GTEST_SKIP() << "cannot exchange two names here: " << std::strerror(errno);
  }
  std::vector<fs::path> swapped_in = {fifo};
  // The device half needs root (or CAP_MKNOD) and a mount that lets nodes open.
  std::string no_device;
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    no_device = std::string("cannot make a device node: ") + std::strerror(errno);
  } else if (const int probe = ::open(node.c_str(), O_RDONLY | O_CLOEXEC); probe < 0) {
    no_device = std::string("cannot open a device node here: ") + std::strerror(errno);
  } else {
    ::close(probe);
    ASSERT_EQ(::link(node.c_str(), node_link.c_str()), 0);
    swapped_in.push_back(node);
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  if (no_device.empty()) {
    // IN_OPEN too, so that no two closes after writing are next to each
    // other in the queue, where inotify would merge them.
    ASSERT_GE(::inotify_add_watch(watch, node_link.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  }

  // Counts the FIFO's openings for writing until this test's own, which
  // brings a byte.
  int fifo_opened = 0;
  bool fifo_watched = true;
  std::thread fifo_reader([&] {
    for (;;) {
      const int fd = ::open(fifo_link.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        fifo_watched = false;
        return;
      }
      char mark = 0;
      const ssize_t got = ::read(fd, &mark, 1);
      ::close(fd);
      if (got == 1) return;
      ++fifo_opened;
    }
  });
  std::atomic<bool> running{true};
  std::atomic<bool> exchanged{true};
  std::thread exchanger([&] {
    while (running) {
      for (const fs::path& other : swapped_in) {
        // Twice, so that PATH is the regular file again in between.
        if (!exchange(other) || !exchange(other)) exchanged = false;
      }
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    const int status = run({"t" + mid.string(), in, out});
    EXPECT_TRUE(status == 0 || status == 1) << status;
  }
  running = false;
  exchanger.join();
  EXPECT_TRUE(exchanged);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mid)));

  const int own = ::open(fifo_link.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(own, 0);
  EXPECT_EQ(::write(own, "x", 1), 1);
  fifo_reader.join();
  ::close(own);
  EXPECT_TRUE(fifo_watched);
  EXPECT_EQ(fifo_opened, 0) << "the FIFO swapped in at PATH was opened for writing";

  if (!no_device.empty()) {
    ::close(watch);
    GTEST_SKIP() << "only the FIFO was swapped in: " << no_device;
  }
  const int own_write = ::open(node_link.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(own_write, 0);
  ::close(own_write);
  int closed_after_writing = 0;
  alignas(inotify_event) char events[64 * 1024];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_CLOSE_WRITE) ++closed_after_writing;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_GE(closed_after_writing, 1) << "inotify did not see this test's own write-open";
  EXPECT_EQ(closed_after_writing - 1, 0) << "the device swapped in at PATH was opened for writing";
#endif
}

// Without /proc/self/fd, Linux has no way to reopen the file that was
// looked at, so a round trip through an existing PATH is refused rather than
// opened by its name again; a missing PATH is created, and the round trip
// runs. Only the program's own fd directory is hidden, under an empty tmpfs
// in a mount namespace of its own: a sanitizer's run-time needs the rest.
TEST_P(CommandLine, RoundTripRefusesAnExistingPathItCannotReopen) {
#if defined(_WIN32)
  GTEST_SKIP() << "mount namespaces and /proc are Linux's";
#else
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);
  const std::string err = (io_ / "stderr").string(), quiet = (io_ / "stdout").string();
  const std::string round_trip = "t" + mid.string();
  const char* const argv[] = {GetParam().path.c_str(), round_trip.c_str(), in.c_str(), out.c_str(),
                              nullptr};
  const Bytes stale(100, 0x55);
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing PATH" : "missing PATH");
    fs::remove(out);
    fs::remove(mid);
    if (existing) write_file(mid, stale);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only system calls between fork and exec; 77 tells that the
      // namespace could not be made.
      child_streams(quiet.c_str(), err.c_str());
      char descriptors[64];
      std::snprintf(descriptors, sizeof descriptors, "/proc/%d/fd", static_cast<int>(::getpid()));
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", descriptors, "tmpfs", 0, nullptr) != 0) {
        ::_exit(77);
      }
      child_exec(argv);
    }
    const int status = finish(pid);
    if (status == 77) GTEST_SKIP() << "cannot hide /proc/self/fd in a mount namespace here";
    if (existing) {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(read_file(mid), stale);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_file(out), sample_);
      EXPECT_EQ(read_file(mid), converted(Direction::encode, sample_, zones()));
    }
  }
#endif
}

TEST_P(CommandLine, PipesGiveTheFilePathsBytesAndRoundTrip) {
  const Bytes large = testing::large_x86_code();
  const struct {
    const char* why;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"shorter than the window", testing::hex("E8 01 02 03 04 E9 05")},
      {"short", sample_},
      {"multi-megabyte", large},
  };
  const auto in = path("in"), out = path("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_file(in, c.input);
    for (const char* mode : {"c", "d"}) {
      SCOPED_TRACE(mode);
      ASSERT_EQ(run({mode, in, out}), 0);
      const Bytes by_path = read_file(out);
      EXPECT_EQ(by_path.size(), c.input.size());

      const Piped piped = run_piped({mode, "-", "-"}, c.input);
      EXPECT_EQ(piped.status, 0);
      EXPECT_TRUE(piped.output == by_path);
      const Piped back = run_piped({mode[0] == 'c' ? "d" : "c", "-", "-"}, piped.output);
      EXPECT_EQ(back.status, 0);
      EXPECT_TRUE(back.output == c.input);

      // One side a stream, the other a path.
      fs::remove(out);
      const Piped to_file = run_piped({mode, "-", out}, c.input);
      EXPECT_EQ(to_file.status, 0);
      EXPECT_TRUE(to_file.output.empty());
      EXPECT_TRUE(read_file(out) == by_path);
      const Piped from_file = run_piped({mode, in, "-"}, {});
      EXPECT_EQ(from_file.status, 0);
      EXPECT_TRUE(from_file.output == by_path);
    }
  }
}

TEST_P(CommandLine, RoundTripModeThroughStandardStreams) {
  const Bytes large = testing::large_x86_code();
  const auto mid = path("mid");
  const Piped piped = run_piped({"t" + mid.string(), "-", "-"}, large);
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(piped.output == large);
  EXPECT_TRUE(read_file(mid) == converted(Direction::encode, large, zones()));

  // The intermediate is read back, so it must be a real file. What is not
  // one is refused without being opened for writing: opening some devices
  // does things of its own. A private node of the null device stands for
  // them, where this process may make one.
  const auto in = path("in"), out = path("out");
  write_file(in, sample_);
  std::vector<std::string> intermediates = {"-", kNullDevice, dir_};
#if !defined(_WIN32)
  intermediates.push_back(path("fifo"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  if (::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    intermediates.push_back(path("null"));
  }
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const char* node : {"fifo", "null"}) {
    ::inotify_add_watch(watch, path(node).c_str(), IN_CLOSE_WRITE | IN_MODIFY);
  }
#endif
  for (const std::string& intermediate : intermediates) {
    SCOPED_TRACE(intermediate);
    EXPECT_EQ(run({"t" + intermediate, in, out}), 1);
    EXPECT_FALSE(fs::exists(out));
    const Piped streamed = run_piped({"t" + intermediate, "-", "-"}, sample_);
    EXPECT_EQ(streamed.status, 1);
    EXPECT_TRUE(streamed.output.empty());
  }
#if !defined(_WIN32)
  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0) << "an intermediate was opened for writing";
  ::close(watch);
#endif
}

// A pipe, FIFO or socket named as INPUT is read as `-` is: to its end,
// however long, giving `-`'s bytes in every mode. This process feeds it.
// A new file gets its permission bits less the umask, but no execute bit
// (a socket has them all).
TEST_P(CommandLine, StreamsNamedByPathAreReadAsStandardInputIs) {
  const Bytes input = testing::large_x86_code();
  const auto out = path("out"), mid = path("mid"), fifo = path("fifo");
  enum class Source { fifo, stdin_pipe, passed_pipe, passed_socket };
  const struct {
    const char* why;
    Source source;
    std::string named;
    unsigned bits;  // the new files' permission bits before the umask
  } sources[] = {
#if defined(_WIN32)
    // A named pipe: the FIFO Windows names by path.
    {"a named pipe", Source::fifo, "\\\\.\\pipe\\" + dir_.filename().string(), 0},
#else
    {"a FIFO", Source::fifo, fifo, 0640},
    {"/dev/stdin, a pipe", Source::stdin_pipe, "/dev/stdin", 0600},
    {"/dev/fd/N, a pipe as a process substitution passes it", Source::passed_pipe,
     "/dev/fd/" + std::to_string(kPassedFd), 0600},
    {"/proc/self/fd/N, a socket", Source::passed_socket,
     "/proc/self/fd/" + std::to_string(kPassedFd), 0666},
#endif
  };
#if !defined(_WIN32)
  const mode_t umask_bits = ::umask(022);
  ::umask(umask_bits);
#endif
  for (const std::string& mode : {std::string("c"), std::string("d"), "t" + mid.string()}) {
    const Piped dash = run_piped({mode, "-", "-"}, input);
    ASSERT_EQ(dash.status, 0);
    ASSERT_EQ(dash.output.size(), input.size());
    for (const auto& source : sources) {
      SCOPED_TRACE(mode + ", " + source.why);
      fs::remove(out);
      fs::remove(mid);
      Stdio stdio;
      std::atomic<bool> stop{false};
      std::thread writer;
#if defined(_WIN32)
      const HANDLE server =
          ::CreateNamedPipeW(wide(source.named).c_str(), PIPE_ACCESS_OUTBOUND,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
      ASSERT_NE(server, INVALID_HANDLE_VALUE);
      writer = std::thread([&] {
        if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
          const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(server), _O_BINARY);
          feed(fd, input, input.size(), std::chrono::milliseconds(0));
        } else {
          ::CloseHandle(server);
        }
      });
      const pid_t pid = start({mode, source.named, out});
      const int status = pid < 0 ? -1 : finish(pid);
      // A writer still waiting for its reader gets this one, which leaves at once.
      const HANDLE late = ::CreateFileW(wide(source.named).c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
      if (late != INVALID_HANDLE_VALUE) ::CloseHandle(late);
#else
      int ends[2] = {-1, -1};  // the program's end, this process's end
      if (source.source == Source::fifo) {
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(fifo.c_str(), source.bits), 0);
        writer = std::thread(feed_fifo, fifo, std::cref(input), std::cref(stop));
      } else {
        ASSERT_TRUE(source.source == Source::passed_socket
                        ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0
                        : make_pipe(ends));
        (source.source == Source::stdin_pipe ? stdio.in_fd : stdio.passed_fd) = ends[0];
        writer = std::thread(feed, ends[1], std::cref(input), input.size(),
                             std::chrono::milliseconds(0));
      }
      const pid_t pid = start({mode, source.named, out}, stdio);
      if (ends[0] >= 0) ::close(ends[0]);
      const int status = pid < 0 ? -1 : finish_within(pid, std::chrono::seconds(300));
#endif
      stop = true;
      writer.join();
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(read_file(out) == dash.output);
      if (mode[0] == 't') {
        EXPECT_TRUE(read_file(mid) == converted(Direction::encode, input, zones()));
      }
#if !defined(_WIN32)
      EXPECT_EQ(mode_of(out), source.bits & ~umask_bits);
      if (mode[0] == 't') {
        EXPECT_EQ(mode_of(mid), source.bits & ~umask_bits);
      }
#endif
    }
  }
}

// A named pipe as OUTPUT whose server makes a single instance: the program
// connects once, to write, in every mode (the round trip looks at OUTPUT
// three times before it opens it) and by the other spellings of its name,
// and the server gets every byte.
TEST_P(CommandLine, NamedPipeOfOneInstanceTakesTheOutput) {
#if !defined(_WIN32)
  GTEST_SKIP() << "a pipe named \\\\.\\pipe\\NAME is Windows's";
#else
  const Bytes input = testing::large_x86_code();
  const auto in = path("in"), mid = path("mid");
  write_file(in, input);
  const std::string name = dir_.filename().string() + "-out", named = "\\\\.\\pipe\\" + name;
  const std::string round_trip = "t" + mid.string();
  const struct {
    std::string mode;
    std::string spelling;
    Bytes expected;
  } cases[] = {
      {"c", named, converted(Direction::encode, input, zones())},
      {"d", named, converted(Direction::decode, input, zones())},
      {round_trip, named, input},
      {round_trip, "//./PIPE/" + name, input},
      {round_trip, "\\\\?\\pipe\\" + name, input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.spelling);
    testing::PipeServer server(named, nullptr);
    EXPECT_EQ(run({c.mode, in, c.spelling}), 0);
    server.finish();
    EXPECT_EQ(server.received.size(), c.expected.size());
    EXPECT_TRUE(server.received == c.expected);
  }

  // A pipe is no scratch file: refused as PATH without a connection, so
  // the server's one instance is still there for the client after.
  testing::PipeServer server(named, nullptr);
  EXPECT_EQ(run({"t" + named, in, path("out")}), 1);
  const HANDLE client =
      ::CreateFileW(wide(named).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "the round trip used up the server's instance";
  DWORD put = 0;
  if (client != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(::WriteFile(client, "x", 1, &put, nullptr));
    ::CloseHandle(client);
  }
  server.finish();
  EXPECT_EQ(server.received, Bytes{'x'});
  EXPECT_FALSE(fs::exists(path("out")));
#endif
}

// A named pipe as INPUT whose server, as servers usually end, waits until
// its bytes are read and then disconnects the program: that is the end of
// the stream, as a server closing its end is.
TEST_P(CommandLine, NamedPipeServerThatDisconnectsEndsTheInput) {
#if !defined(_WIN32)
  GTEST_SKIP() << "a pipe named \\\\.\\pipe\\NAME is Windows's";
#else
  const Bytes input = testing::large_x86_code();
  const auto out = path("out"), mid = path("mid");
  const std::string named = "\\\\.\\pipe\\" + dir_.filename().string() + "-in";
  const struct {
    std::string mode;
    Bytes expected;
  } cases[] = {
      {"c", converted(Direction::encode, input, zones())},
      {"d", converted(Direction::decode, input, zones())},
      {"t" + mid.string(), input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(out);
    testing::PipeServer server(named, &input);
    EXPECT_EQ(run({c.mode, named, out}), 0);
    server.finish();
    EXPECT_TRUE(server.served);
    const Bytes got = read_file(out);
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected);
  }
#endif
}

// A FIFO named as INPUT that is also OUTPUT or PATH, by any name, or that
// standard output writes into: the only writer to come would be the run
// itself, feeding its own input. Refused at once, without waiting for a
// writer, and no PATH is made.
TEST_P(CommandLine, FifoThatIsAlsoOutputOrPathIsRefusedAtOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs are POSIX's; a Windows pipe has no identity to compare";
#else
  const auto fifo = path("fifo"), hard = path("hard"), soft = path("soft"), mid = path("mid"),
             out = path("out");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::link(fifo.c_str(), hard.c_str()), 0);
  fs::create_symlink(fifo, soft);
  const std::string round_trip = "t" + mid.string();
  const Stdio stdout_on_fifo{kNullDevice, fifo.string(), O_RDWR};
  const Stdio both_on_fifo{fifo.string(), "", O_RDWR, true};
  const struct {
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
      {{"c", fifo, fifo}, {}},
      {{"d", fifo, hard}, {}},
      {{"c", soft, fifo}, {}},
      {{"c", fifo, "-"}, stdout_on_fifo},
      {{"d", "-", "-"}, both_on_fifo},
      {{round_trip, fifo, soft}, {}},
      {{round_trip, hard, "-"}, stdout_on_fifo},
      {{"t" + fifo.string(), fifo, out}, {}},
      {{"t" + hard.string(), soft, out}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    fs::remove(mid);  // should a failed case have left it
    const pid_t pid = start(c.args, c.stdio);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish_within(pid, std::chrono::seconds(20), c.stdio), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(mid));
  }
#endif
}

// `| head -c N`: the program must end with status 1, not hang and not
// claim success, and what the reader got must be right.
TEST_P(CommandLine, ReaderClosingEarlyEndsWithStatusOne) {
  const Bytes large = testing::large_x86_code();
  const Bytes whole = converted(Direction::encode, large, zones());
  for (const size_t keep : {size_t{0}, size_t{10}, size_t{65536 + 3}, size_t{1} << 20}) {
    SCOPED_TRACE(keep);
    const Piped piped = run_piped({"c", "-", "-"}, large, large.size(), keep);
    EXPECT_EQ(piped.status, 1);
    ASSERT_EQ(piped.output.size(), keep);
    EXPECT_TRUE(std::equal(piped.output.begin(), piped.output.end(), whole.begin()));
  }
}

TEST_P(CommandLine, NonBlockingStandardStreamsAreWaitedFor) {
#if defined(_WIN32)
  GTEST_SKIP() << "non-blocking pipe ends are POSIX's";
#else
  const Bytes large = testing::large_x86_code();
  const Piped piped = run_piped({"c", "-", "-"}, large, large.size(), SIZE_MAX, true);
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(piped.output == converted(Direction::encode, large, zones()));
#endif
}

bool is_opcode(uint8_t byte) {
  return (byte & 0xFE) == 0xE8;
}

// A stream has no length limit. Real code, 2^31 + 3 MiB of it, goes through
// `c - -` and on through `d - -`. Past 2^31, where no opcode lies in the
// three bytes before it, a stretch of the encoded stream must be what the
// model gives started there, and the decoded stream must be the input.
TEST_P(CommandLine, StreamsPast2To31BytesConvertAndComeBack) {
  // Under the sanitizers each program's stream takes half a minute: there
  // it runs once per family of engines, whose code the programs share.
  if (kSanitized && !GetParam().first_of_family) {
    GTEST_SKIP() << "under the sanitizers, one program of each family streams past 2^31 bytes";
  }
  // Under an emulator it takes a minute: there the first program alone
  // streams, for the counts past 2^31 in the file passes that every program
  // shares; each family's engines meet offsets past 2^32 in their own tests.
  if (kEmulated && std::string(GetParam().name) != kRules[0].name) {
    GTEST_SKIP() << "under emulation, the first program alone streams past 2^31 bytes";
  }
  const Bytes pattern = testing::large_x86_code();
  const uint64_t size = (uint64_t{1} << 31) + (3 << 20) + 17;
  const auto pattern_at = [&](uint64_t offset) { return pattern[offset % pattern.size()]; };
  uint64_t stretch = (uint64_t{1} << 31) + (1 << 20);
  while (is_opcode(pattern_at(stretch - 1)) || is_opcode(pattern_at(stretch - 2)) ||
         is_opcode(pattern_at(stretch - 3))) {
    ++stretch;
  }
  constexpr size_t kStretch = 64 * 1024;
  Bytes raw(kStretch);
  for (size_t i = 0; i < kStretch; ++i) raw[i] = pattern_at(stretch + i);

  int in[2], middle[2], again[2], out[2];
  for (int* p : {in, middle, again, out}) ASSERT_TRUE(make_pipe(p));
  Stdio encoder, decoder;
  encoder.in_fd = in[0];
  encoder.out_fd = middle[1];
  const pid_t encoding = spawn(encoder, {"c", "-", "-"});
  decoder.in_fd = again[0];
  decoder.out_fd = out[1];
  const pid_t decoding = spawn(decoder, {"d", "-", "-"});
  for (const int end : {in[0], middle[1], again[0], out[1]}) ::close(end);
  ASSERT_GT(encoding, 0);
  ASSERT_GT(decoding, 0);

  std::thread feeder(feed, in[1], std::cref(pattern), size, std::chrono::milliseconds(0));
  // Passes the encoded stream on, keeping the stretch.
  Bytes encoded(kStretch);
  uint64_t encoded_total = 0;
  std::thread relay([&] {
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      const ssize_t got = ::read(middle[0], chunk.data(), chunk.size());
      if (got <= 0) break;
      const uint64_t from = std::max(encoded_total, stretch);
      const uint64_t to = std::min(encoded_total + static_cast<uint64_t>(got), stretch + kStretch);
      for (uint64_t at = from; at < to; ++at) encoded[at - stretch] = chunk[at - encoded_total];
      encoded_total += static_cast<uint64_t>(got);
      if (!write_all_to(again[1], chunk.data(), static_cast<size_t>(got))) break;
    }
    ::close(middle[0]);
    ::close(again[1]);
  });
  uint64_t decoded_total = 0, mismatches = 0;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(out[0], chunk.data(), chunk.size());
    if (got <= 0) break;
    // Compared piecewise with the pattern, which repeats.
    for (size_t i = 0; i < static_cast<size_t>(got);) {
      const size_t start = (decoded_total + i) % pattern.size();
      const size_t n = std::min(static_cast<size_t>(got) - i, pattern.size() - start);
      mismatches += !std::equal(chunk.begin() + static_cast<long>(i),
                                chunk.begin() + static_cast<long>(i + n),
                                pattern.begin() + static_cast<long>(start));
      i += n;
    }
    decoded_total += static_cast<uint64_t>(got);
  }
  ::close(out[0]);
  feeder.join();
  relay.join();
  EXPECT_EQ(wait_for(encoding), 0);
  EXPECT_EQ(wait_for(decoding), 0);
  EXPECT_EQ(encoded_total, size);
  EXPECT_EQ(decoded_total, size);
  EXPECT_EQ(mismatches, 0u);

  // The model's last bytes may hold opcodes it cannot test; the stream can.
  const Bytes expected = testing::window_model(Direction::encode, raw, zones(), stretch);
  ASSERT_NE(expected, raw) << "the stretch holds nothing to convert";
  EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 8, encoded.begin()));
}

// Read and write errors, a standard stream that is the other side's file,
// and a standard stream closed at start, whose number a file the program
// opens must not take.
TEST_P(CommandLine, StandardStreamsThatFailOrAreTheInput) {
  const auto in = path("in"), out = path("out");
  write_file(in, sample_);
  // Were a stream that is the input let through, the pass would chase its
  // own output through the file: the limit ends that with a failure rather
  // than a full disk.
#if !defined(_WIN32)
  file_size_limit_ = 1 << 20;
#endif
  Stdio stdin_closed;
  stdin_closed.in_closed = true;
  Stdio stdout_closed;
  stdout_closed.out_closed = true;
  const std::string round_trip = "t" + path("mid").string();
  const struct {
    const char* why;
    std::vector<std::string> args;
    Stdio stdio;
    int status;
  } cases[] = {
    {"stdin is the output", {"c", "-", in}, {in, "", O_WRONLY | O_CREAT | O_TRUNC}, 1},
    {"stdout appends to the input", {"c", in, "-"}, {kNullDevice, in, O_WRONLY | O_APPEND}, 1},
    {"both streams on one file", {"c", "-", "-"}, {in, in, O_WRONLY | O_APPEND}, 1},
    {"stdin cannot be read", {"c", "-", "-"}, {dir_, kNullDevice, O_WRONLY}, 1},
#if !defined(_WIN32)
    // Windows cannot tell one character device from another.
    {"both streams on one device", {"c", "-", "-"}, {"/dev/null", "/dev/null", O_WRONLY}, 1},
    {"stdout is a full disk", {"c", in, "-"}, {"/dev/null", "/dev/full", O_WRONLY}, 1},
#endif
    {"stdin closed", {"c", "-", out}, stdin_closed, 1},
    {"stdin closed, both streams", {"d", "-", "-"}, stdin_closed, 1},
    {"stdin closed, round trip", {round_trip, "-", out}, stdin_closed, 1},
    {"stdout closed", {"c", in, "-"}, stdout_closed, 1},
    {"stdout closed, both streams", {"d", "-", "-"}, stdout_closed, 1},
    {"stdout closed, round trip", {round_trip, in, "-"}, stdout_closed, 1},
    // A closed stream that the pass does not use is no failure.
    {"stdin closed, paths", {"c", in, path("written")}, stdin_closed, 0},
    {"stdout closed, paths", {"c", in, path("written")}, stdout_closed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run(c.args, c.stdio), c.status);
    EXPECT_EQ(read_file(in), sample_);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(path("mid")));
    if (c.status == 0) {
      EXPECT_EQ(read_file(path("written")), converted(Direction::encode, sample_, zones()));
    }
  }

#if !defined(_WIN32)
  // Standard output closed and standard input a socket, as a network
  // service may start it: no byte may go back into the socket.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ASSERT_EQ(::write(sockets[0], sample_.data(), sample_.size()),
            static_cast<ssize_t>(sample_.size()));
  ::shutdown(sockets[0], SHUT_WR);
  Stdio from_socket = stdout_closed;
  from_socket.in_fd = sockets[1];
  EXPECT_EQ(run({"c", "-", "-"}, from_socket), 1);
  ::close(sockets[1]);
  char byte;
  EXPECT_LE(::recv(sockets[0], &byte, 1, MSG_DONTWAIT), 0) << "output went into standard input";
  ::close(sockets[0]);

  // One socket as both streams keeps the directions apart: it converts.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ASSERT_EQ(::write(sockets[0], sample_.data(), sample_.size()),
            static_cast<ssize_t>(sample_.size()));
  ::shutdown(sockets[0], SHUT_WR);
  Stdio both_on_socket;
  both_on_socket.in_fd = sockets[1];
  both_on_socket.out_is_in = true;
  EXPECT_EQ(run({"c", "-", "-"}, both_on_socket), 0);
  ::close(sockets[1]);
  Bytes answer(sample_.size() + 1);
  size_t got = 0;
  for (ssize_t n; (n = ::recv(sockets[0], answer.data() + got, answer.size() - got, 0)) > 0;) {
    got += static_cast<size_t>(n);
  }
  answer.resize(got);
  EXPECT_EQ(answer, converted(Direction::encode, sample_, zones()));
  ::close(sockets[0]);

  // A standard output that takes one datagram at a time, too small for the
  // block: that write fails, though the last few bytes would still go.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets), 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(sockets[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Stdio to_datagrams;
  to_datagrams.out_fd = sockets[1];
  EXPECT_EQ(run({"c", in, "-"}, to_datagrams), 1);
  ::close(sockets[1]);
  EXPECT_LE(::recv(sockets[0], &byte, 1, MSG_DONTWAIT), 0) << "bytes went out after a failed write";
  ::close(sockets[0]);
#endif
}

// A path that names a standard stream closed at start fails as "-" does,
// before OUTPUT or PATH is created: the stream's bytes have nowhere to go,
// or none to come from. /dev/null itself, by name, still works.
TEST_P(CommandLine, PathsToClosedStandardStreamsFail) {
#if defined(_WIN32)
  GTEST_SKIP() << "/dev/stdout and /proc/self/fd are POSIX's";
#else
  const auto in = path("in"), out = path("out"), link = path("link");
  write_file(in, sample_);
  fs::create_symlink("/dev/stdout", link);
  Stdio stdin_closed, stdout_closed, stderr_closed, all_closed;
  stdin_closed.in_closed = true;
  stdout_closed.out_closed = true;
  stderr_closed.err_closed = true;
  all_closed.in_closed = all_closed.out_closed = all_closed.err_closed = true;
  const std::string round_trip = "t" + path("mid").string();
  const struct {
    const char* why;
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
      {"OUTPUT /dev/stdout", {"c", in, "/dev/stdout"}, stdout_closed},
      {"OUTPUT /dev/fd/1", {"c", in, "/dev/fd/1"}, stdout_closed},
      {"OUTPUT /proc/self/fd/1", {"d", in, "/proc/self/fd/1"}, stdout_closed},
      {"OUTPUT a link to /dev/stdout", {"c", in, link}, stdout_closed},
      {"OUTPUT /dev/stderr", {"c", in, "/dev/stderr"}, stderr_closed},
      {"INPUT /dev/stdin", {"c", "/dev/stdin", out}, stdin_closed},
      {"INPUT /dev/fd/0", {"d", "/dev/fd/0", out}, stdin_closed},
      {"INPUT /proc/self/fd/0", {"c", "/proc/self/fd/0", out}, stdin_closed},
      {"INPUT /dev/stdout", {"c", "/dev/stdout", out}, stdout_closed},
      {"all closed", {"c", "/dev/stdin", "/dev/stdout"}, all_closed},
      {"round trip into /dev/stdout", {round_trip, in, "/dev/stdout"}, stdout_closed},
      {"round trip from /dev/stdin", {round_trip, "/dev/stdin", out}, stdin_closed},
      {"round trip through /proc/self/fd/1", {"t/proc/self/fd/1", in, out}, stdout_closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run(c.args, c.stdio), 1);
    EXPECT_EQ(read_file(in), sample_);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(path("mid")));
  }

  EXPECT_EQ(run({"c", in, "/dev/null"}, all_closed), 0);
  EXPECT_EQ(run({"c", "/dev/null", out}, all_closed), 0);
  EXPECT_TRUE(fs::exists(out) && fs::file_size(out) == 0);
#endif
}

// A closed standard stream is taken over before anything is opened, so
// that no file gets its number, by a plug that needs nothing of /dev: the
// program runs in a mount namespace of its own, with an empty /dev.
TEST_P(CommandLine, ClosedStreamIsPluggedWithoutDev) {
#if defined(_WIN32)
  GTEST_SKIP() << "mount namespaces and /dev/null are POSIX's";
#else
  const auto in = path("in"), out = path("out");
  write_file(in, sample_);
  const std::string err = (io_ / "stderr").string(), quiet = (io_ / "stdout").string();
  const char* const argv[] = {GetParam().path.c_str(), "c", in.c_str(), out.c_str(), nullptr};
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO}) {
    SCOPED_TRACE(closed);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only system calls between fork and exec; 77 tells that the
      // namespace could not be made.
      child_streams(quiet.c_str(), err.c_str());
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
        ::_exit(77);
      }
      ::close(closed);
      child_exec(argv);
    }
    const int status = finish(pid);
    if (status == 77) GTEST_SKIP() << "cannot make a mount namespace here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), converted(Direction::encode, sample_, zones()));
    EXPECT_EQ(read_file(in), sample_);
    fs::remove(out);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace branchconv
