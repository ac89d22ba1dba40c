// Runs a built program as a user would, for the tests of the command
// lines: its standard streams set up from files, descriptors or nothing,
// started with posix_spawn on POSIX and CreateProcess on Windows.
#pragma once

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
#include <spawn.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_data.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace branchconv::testing {

namespace fs = std::filesystem;

// A path that goes into a command line as the UTF-8 text the programs
// take, as fs::path does by itself where its native form is narrow.
struct Path : fs::path {
  Path() = default;
  Path(const fs::path& p) : fs::path(p) {}  // converts as fs::path does
  operator std::string() const { return u8string(); }
};

#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
using pid_t = int;
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// A directory of its own under the system's temporary one, or an empty
// path when none could be made.
inline fs::path make_scratch_directory() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("branchconv-test-" + std::to_string(seed()));
    if (fs::create_directory(candidate)) return candidate;
  }
  return {};
}

// A pipe whose ends this process's children do not inherit.
inline bool make_pipe(int ends[2]) {
#if defined(_WIN32)
  return ::_pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0;
#else
  return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Writes `size` bytes taken cyclically from `pattern` (all zeros when it is
// empty), then closes `fd`; stops early when the reader has gone.
inline void feed(int fd, const Bytes& pattern, uint64_t size, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  Bytes chunk = pattern.empty() ? Bytes(1 << 20, 0) : pattern;
  while (!pattern.empty() && chunk.size() < (1 << 20)) {
    chunk.insert(chunk.end(), pattern.begin(), pattern.end());
  }
  const size_t period = pattern.empty() ? chunk.size() : pattern.size();
  for (uint64_t sent = 0; sent < size;) {
    const size_t start = static_cast<size_t>(sent % period);
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>({size - sent, chunk.size() - start, uint64_t{65536}}));
    const ssize_t put = ::write(fd, chunk.data() + start, want);
    if (put <= 0) break;
    sent += static_cast<uint64_t>(put);
  }
  ::close(fd);
}

// Where a run's standard streams come from and go to. By default stdout is
// a file that must stay empty; naming `out` makes it the data path.
struct Stdio {
  std::string in = kNullDevice;
  std::string out;
  int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
  bool out_is_in = false;  // `<>in >&0`: stdin opened read-write, stdout the same descriptor
  int in_fd = -1;          // when set, stdin is this descriptor instead of `in`
  int out_fd = -1;         // when set, stdout is this descriptor instead of `out`
  int passed_fd = -1;      // POSIX: when set, the child also has it as kPassedFd
  bool in_closed = false;
  bool out_closed = false;
  bool err_closed = false;  // stderr too, instead of the file the caller names
};

#if !defined(_WIN32)
// The number a descriptor handed on by `Stdio::passed_fd` has in the child,
// as a shell's process substitution gives it.
constexpr int kPassedFd = 63;
#endif

// A program started and not yet waited for.
struct Child {
  pid_t pid = -1;
#if defined(_WIN32)
  HANDLE process = nullptr;
#endif
};

#if defined(_WIN32)
inline std::wstring wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return out;
}

// One argument as CommandLineToArgvW reads it back.
inline std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(2 * backslashes, L'\\');
      break;
    }
    out.append(argument[i] == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out.push_back(argument[i]);
  }
  return out + L"\"";
}

// A copy of one of this process's descriptors that the child inherits.
inline HANDLE inheritable(int fd) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(::_get_osfhandle(fd)),
                    ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

inline HANDLE open_for_child(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = ::CreateFileW(wide(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Starts `program` with `args`, its stdin and stdout set up by `stdio`
// (stdout to `out` when `stdio` names none) and stderr going to `err`.
inline Child start_program(const char* program, const std::vector<std::string>& args,
                           const Stdio& stdio, const std::string& out, const std::string& err) {
  HANDLE in = nullptr, output = nullptr;
  if (stdio.in_fd >= 0) {
    in = inheritable(stdio.in_fd);
  } else if (!stdio.in_closed) {
    in = open_for_child(stdio.in, GENERIC_READ | (stdio.out_is_in ? GENERIC_WRITE : 0),
                        OPEN_EXISTING);
  }
  if (stdio.out_is_in) {
    output = in;
  } else if (stdio.out_fd >= 0) {
    output = inheritable(stdio.out_fd);
  } else if (!stdio.out_closed) {
    const std::string path = stdio.out.empty() ? out : stdio.out;
    const DWORD access = (stdio.out_flags & O_APPEND) ? FILE_APPEND_DATA : GENERIC_WRITE;
    const DWORD disposition = (stdio.out_flags & O_TRUNC)   ? CREATE_ALWAYS
                              : (stdio.out_flags & O_CREAT) ? OPEN_ALWAYS
                                                            : OPEN_EXISTING;
    output = open_for_child(path, access, disposition);
  }
  const HANDLE error =
      stdio.err_closed ? nullptr : open_for_child(err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = output;
  startup.hStdError = error;
  std::wstring command = quoted(wide(program));
  for (const auto& a : args) command += L" " + quoted(wide(a));
  PROCESS_INFORMATION process{};
  // Wine's server now and then refuses a start under load; the program
  // itself has not run then, so the start is tried again.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started = ::CreateProcessW(wide(program).c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                               nullptr, nullptr, &startup, &process);
    if (!started) start_error = ::GetLastError();
  }
  for (const HANDLE h : {in, output == in ? nullptr : output, error}) {
    if (h != nullptr) ::CloseHandle(h);
  }
  EXPECT_TRUE(started) << "CreateProcessW failed with error " << start_error;
  if (!started) return {};
  ::CloseHandle(process.hThread);
  return {static_cast<pid_t>(process.dwProcessId), process.hProcess};
}

// Waits for a program started; its exit status.
inline int wait_for_program(const Child& child) {
  DWORD code = 0;
  EXPECT_EQ(::WaitForSingleObject(child.process, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(::GetExitCodeProcess(child.process, &code));
  ::CloseHandle(child.process);
  return static_cast<int>(code);
}

// The server of a named pipe (`\\.\pipe\NAME`) made for a single client,
// serving it on a thread of its own as servers usually do. Given bytes to
// send, it writes them, waits until the client has read them all, and
// disconnects the client; given none, it reads what its client writes
// until the client closes its end.
struct PipeServer {
  std::string name;
  const Bytes* source;  // the bytes to send, or null to receive
  HANDLE pipe;
  Bytes received;       // what the client wrote
  bool served = false;  // every byte sent and read, and the client disconnected
  std::thread thread;

  PipeServer(std::string pipe_name, const Bytes* to_send)
      : name(std::move(pipe_name)),
        source(to_send),
        pipe(::CreateNamedPipeW(wide(name).c_str(),
                                to_send != nullptr ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
                                PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr)) {
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << name;
    if (pipe != INVALID_HANDLE_VALUE) thread = std::thread([this] { serve(); });
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer() { finish(); }

  void serve() {
    if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      if (source != nullptr) {
        DWORD put = 0;
        served =
            ::WriteFile(pipe, source->data(), static_cast<DWORD>(source->size()), &put, nullptr) &&
            put == source->size() && ::FlushFileBuffers(pipe) && ::DisconnectNamedPipe(pipe);
      } else {
        uint8_t chunk[1 << 16];
        DWORD got = 0;
        while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr)) {
          received.insert(received.end(), chunk, chunk + got);
        }
      }
    }
    ::CloseHandle(pipe);
  }

  // Waits for the thread, once the program has ended. A server still
  // waiting for its client gets one that leaves at once.
  void finish() {
    if (!thread.joinable()) return;
    const HANDLE late =
        ::CreateFileW(wide(name).c_str(), source != nullptr ? GENERIC_READ : GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (late != INVALID_HANDLE_VALUE) ::CloseHandle(late);
    thread.join();
  }
};
#else
// Starts `program` with `args`, its stdin and stdout set up by `stdio`
// (stdout to `out` when `stdio` names none) and stderr going to `err`.
inline Child start_program(const char* program, const std::vector<std::string>& args,
                           const Stdio& stdio, const std::string& out, const std::string& err) {
  const std::string output = stdio.out.empty() ? out : stdio.out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdio.in_closed) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else if (stdio.in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdio.in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, stdio.in.c_str(),
                                     stdio.out_is_in ? O_RDWR : O_RDONLY, 0);
  }
  if (stdio.out_closed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (stdio.out_is_in) {
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
  } else if (stdio.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdio.out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), stdio.out_flags, 0644);
  }
  if (stdio.passed_fd >= 0) {
    EXPECT_NE(stdio.passed_fd, kPassedFd) << "would stay close-on-exec";
    posix_spawn_file_actions_adddup2(&actions, stdio.passed_fd, kPassedFd);
  }
  if (stdio.err_closed) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program starts with the signals it would get from a shell, not
  // with the ones the test ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  return {spawned == 0 ? pid : -1};
}

// Waits for a program started; its exit status, or -1 when it did not
// exit normally.
inline int wait_for_program(const Child& child) {
  int wstatus = 0;
  EXPECT_EQ(::waitpid(child.pid, &wstatus, 0), child.pid);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}
#endif

}  // namespace branchconv::testing
