// The file passes' operating system on Windows: wide-character paths and
// arguments, file handles, and identity by volume serial number and file
// index.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <climits>
#include <string>
#include <vector>

#include "platform.h"

namespace branchconv::platform {
namespace {

// Every other program may read, write, rename or delete a file while a
// pass has it open, as on POSIX; the passes' own checks (identity, size,
// the read-back digest) decide what is safe.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// UTF-8 to UTF-16; false for bytes that are not valid UTF-8, which no
// argument read from the process can hold.
bool widen(const char* text, std::wstring& out) {
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return false;
  out.assign(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], length) != length) {
    return false;
  }
  out.resize(static_cast<size_t>(length - 1));
  return true;
}

// UTF-16 to UTF-8; false for a lone surrogate, which would otherwise come
// back as another name and so open another file.
bool narrow(const wchar_t* text, std::string& out) {
  const int length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  out.assign(static_cast<size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &out[0], length, nullptr,
                            nullptr) != length) {
    return false;
  }
  out.resize(static_cast<size_t>(length - 1));
  return true;
}

HANDLE open_path(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  std::wstring wide;
  if (!widen(path, wide)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

bool identity_of(HANDLE handle, Identity& identity) {
  identity = Identity{};
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
  // Consoles, NUL and other character devices, and pipes, have no identity
  // to compare: none counts as a file that could come back. A pipe (or a
  // socket, which is one here) is read as a stream.
  if (type == FILE_TYPE_PIPE) identity.kind = Kind::pipe;
  if (type != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) return false;
  identity.kind =
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::regular;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity.size = static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow);
  return true;
}

// Whether `path`, made full as CreateFile makes it, names a named pipe:
// \\HOST\pipe\NAME (HOST . or ? for this machine) or \\?\UNC\HOST\pipe\NAME.
// Told by its form, as Windows itself tells one, since opening a pipe,
// even only to look at it, connects to it: that would use up the one
// instance a server may have made for the program that is to write.
bool names_named_pipe(const std::wstring& path) {
  const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  if (written == 0 || written >= length || full.compare(0, 2, L"\\\\") != 0) return false;
  full.resize(written);
  std::vector<std::wstring> parts;  // after the leading two backslashes
  for (size_t start = 2;;) {
    const size_t end = full.find(L'\\', start);
    parts.push_back(full.substr(start, end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  const auto is = [](const std::wstring& part, const wchar_t* word) {
    return ::CompareStringOrdinal(part.c_str(), static_cast<int>(part.size()), word, -1, TRUE) ==
           CSTR_EQUAL;
  };
  const size_t host =
      parts.size() > 2 && (parts[0] == L"?" || parts[0] == L".") && is(parts[1], L"UNC") ? 2 : 0;
  return parts.size() >= host + 3 && is(parts[host + 1], L"pipe");
}

// Whether the file behind `handle` is itself a reparse point: a symbolic
// link, a junction or a mount point.
bool is_reparse_point(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  return !::GetFileInformationByHandle(handle, &information) ||
         (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

File duplicate(DWORD which) {
  const HANDLE original = ::GetStdHandle(which);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return File();
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return File();
  }
  return File(copy);
}

bool standard_stream_open(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

// Windows raises no signal for a broken pipe or a full disk: the write fails.
void prepare_process() {
  // No error dialogs: a program in a pipeline must fail, not wait for a click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

bool arguments(int /*argc*/, char** /*argv*/, std::vector<std::string>& out) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  bool valid = true;
  out.assign(static_cast<size_t>(count), std::string());
  for (int i = 0; i < count && valid; ++i) valid = narrow(wide[i], out[static_cast<size_t>(i)]);
  ::LocalFree(wide);
  return valid;
}

// Handles are not numbered like descriptors, so nothing a pass opens can
// take the place of a missing standard stream.
StandardStreams secure_standard_streams() {
  StandardStreams streams;
  streams.input_open = standard_stream_open(STD_INPUT_HANDLE);
  streams.output_open = standard_stream_open(STD_OUTPUT_HANDLE);
  return streams;
}

// No path names a standard handle: "CONIN$" and "CONOUT$" open the
// console, whatever the process was given.
bool is_closed_stream(const Identity& /*identity*/, const StandardStreams& /*streams*/) {
  return false;
}

bool names_closed_stream(const char* /*path*/, const StandardStreams& /*streams*/) {
  return false;
}

// Only files on a disk have a volume and an index.
bool same_file(const Identity& a, const Identity& b) {
  const auto on_disk = [](Kind kind) { return kind == Kind::regular || kind == Kind::directory; };
  return on_disk(a.kind) && on_disk(b.kind) && a.volume == b.volume && a.index == b.index;
}

File::File() : handle(INVALID_HANDLE_VALUE) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::CloseHandle(handle);
    handle = other.release();
  }
  return *this;
}

File::~File() {
  if (is_open()) ::CloseHandle(handle);
}

bool File::is_open() const {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

Handle File::release() {
  const Handle h = handle;
  handle = INVALID_HANDLE_VALUE;
  return h;
}

bool File::close_checked() {
  return ::CloseHandle(release()) != 0;
}

bool File::identify(Identity& identity) const {
  return identity_of(handle, identity);
}

int64_t File::read_some(uint8_t* data, size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (::ReadFile(handle, data, want, &got, nullptr)) return got;
  // The writer of a pipe closed its end, or, being the server of a named
  // pipe, disconnected this client: either is the end of the stream. A
  // server that flushes first has seen every byte read before it disconnects.
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
}

bool File::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(handle, data, want, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

int64_t File::measure() {
  LARGE_INTEGER size, zero;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(handle, zero, &size, FILE_END) ||
      !::SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN)) {
    return -1;
  }
  return size.QuadPart;
}

bool File::rewind() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return ::SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) != 0;
}

bool File::truncate() {
  return rewind() && ::SetEndOfFile(handle) != 0;
}

bool File::lock_exclusive() {
  OVERLAPPED whole{};
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

File duplicate_standard_input() {
  return duplicate(STD_INPUT_HANDLE);
}

File duplicate_standard_output() {
  return duplicate(STD_OUTPUT_HANDLE);
}

File open_input(const char* path) {
  return File(open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

bool names_fifo(const char* /*path*/, Identity& /*identity*/) {
  return false;
}

bool identify_path(const char* path, Identity& identity) {
  std::wstring wide;
  if (!widen(path, wide)) return false;
  if (names_named_pipe(wide)) {
    identity = Identity{};
    identity.kind = Kind::pipe;
    return true;
  }
  // No access asked for: this only looks. Directories need the backup flag.
  const File look(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return look.is_open() && look.identify(identity);
}

File open_output(const char* path, uint32_t /*permissions*/) {
  // A new file gets the permissions its folder hands down, as every
  // Windows program's files do.
  return File(open_path(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
}

bool look_at_scratch(const char* path, File& look, Identity& identity) {
  // A pipe is no scratch file, and a look would connect to it.
  std::wstring wide;
  if (!widen(path, wide) || names_named_pipe(wide)) return false;
  look = File(
      open_path(path, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!look.is_open()) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  return look.identify(identity) && identity.kind == Kind::regular &&
         !is_reparse_point(look.handle);
}

File reopen_scratch(const File& look, const Identity& identity) {
  File file(::ReOpenFile(look.handle, GENERIC_READ | GENERIC_WRITE, kShareAll,
                         FILE_FLAG_OPEN_REPARSE_POINT));
  Identity opened;
  if (!file.is_open() || !file.identify(opened) || !same_file(opened, identity) ||
      is_reparse_point(file.handle)) {
    return File();
  }
  return file;
}

// New files take the permissions of their folder.
File create_scratch(const char* path, uint32_t /*permissions*/, bool& exists) {
  File file(open_path(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  exists = !file.is_open() && ::GetLastError() == ERROR_FILE_EXISTS;
  return file;
}

bool path_names(const char* path, const Identity& identity) {
  const File look(
      open_path(path, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  Identity now;
  return look.is_open() && look.identify(now) && same_file(now, identity);
}

void remove_scratch(const char* path, const Identity& identity) {
  if (!path_names(path, identity)) return;
  std::wstring wide;
  if (widen(path, wide)) ::DeleteFileW(wide.c_str());
}

}  // namespace branchconv::platform
