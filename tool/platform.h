// The operating system as the file passes use it: one small set of
// operations, written once for POSIX (platform_posix.cpp) and once for
// Windows (platform_windows.cpp), so that the passes above it are written
// once. Paths are UTF-8. Nothing here prints; a failure is a false, a -1
// or a file that is not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace branchconv::platform {

#if defined(_WIN32)
using Handle = void*;  // a HANDLE
#else
using Handle = int;  // a file descriptor
#endif

// Sets the process up before anything else runs: a reader that goes away
// early, or a file-size limit, must fail a write rather than end the
// process by a signal.
void prepare_process();

// The program's arguments, its name first, as UTF-8. On Windows they are
// read from the process as UTF-16, whatever the code page; false when one
// is not valid UTF-16.
bool arguments(int argc, char** argv, std::vector<std::string>& out);

enum class Kind : uint8_t {
  regular,    // a file on a disk
  directory,  //
  device,     // a block or character device that can be told apart from others
  pipe,       // a pipe or FIFO: what is written into it comes out at its reading end
  socket,     // keeps its two directions apart
  other,      // terminals and devices that cannot be told apart, and anything else
};

// What a file is and which one.
struct Identity {
  Kind kind = Kind::other;
  uint64_t volume = 0;       // the file system or volume it is on
  uint64_t index = 0;        // the file within it
  uint64_t device = 0;       // for a device: which device it opens, whatever the node
  uint32_t permissions = 0;  // read, write and execute bits; 0 where there are none
  int64_t size = 0;          // a regular file's size now
};

// Whether `a` and `b` are one file: one volume and index, or one device
// through any node.
bool same_file(const Identity& a, const Identity& b);

// Which standard streams the process was started with. On POSIX a closed
// one is taken over by a plug before anything else is opened, so that no
// file a pass opens gets its number and, with it, data meant for the
// stream. The plug is the reading end of a pipe that only this process
// holds, so that a path naming a closed stream (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1 or a link to one) is told apart from every file a user
// can name: a plug of /dev/null would let such a path pass for /dev/null.
struct StandardStreams {
  bool input_open = true;   // standard input was there at start
  bool output_open = true;  // standard output was there at start
  bool secured = true;      // no file the passes open can become a standard stream
  bool plugged = false;     // some stream was closed at start, and `plug` is what stands in for it
  Identity plug;            // the pipe on the closed streams' numbers, when `plugged`
};
StandardStreams secure_standard_streams();

// Whether `identity` is of the plug on a stream closed at start.
bool is_closed_stream(const Identity& identity, const StandardStreams& streams);
// Whether `path`, followed through links, names a stream closed at start.
// Asked before the path is opened: opening the plug would wait for a writer.
bool names_closed_stream(const char* path, const StandardStreams& streams);

// An open file, owned: closed unchecked unless close_checked ran.
struct File {
  Handle handle;

  File();
  explicit File(Handle h) : handle(h) {}
  File(File&& other) noexcept : handle(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;
  Handle release();
  // Closes, and says whether the close (and so the last writes) succeeded.
  bool close_checked();

  bool identify(Identity& identity) const;
  // Reads what is there, at most `size` bytes: 0 at the end, -1 on an
  // error. A non-blocking stream is waited for.
  int64_t read_some(uint8_t* data, size_t size);
  bool write_all(const uint8_t* data, size_t size);
  // The size, by seeking to the end and back to the start; -1 when it
  // cannot be measured.
  int64_t measure();
  bool rewind();
  bool truncate();
  // Waits for an exclusive lock that lasts until the file is closed.
  bool lock_exclusive();
};

// Copies of the standard streams, for the pass to own and close.
File duplicate_standard_input();
File duplicate_standard_output();

// Opens for reading; opening a FIFO waits for a writer. Linux opens no
// socket by path, not even through /dev/fd/N: a socket the path names that
// this process holds (as /dev/stdin names standard input) is opened as a
// copy of that descriptor.
File open_input(const char* path);
// Whether `path` names a FIFO, looked at without opening it, since opening
// it for reading would wait for a writer; `identity` then says which.
// Always false on Windows, where opening a named pipe does not wait.
bool names_fifo(const char* path, Identity& identity);
// What `path` names now, through links; false when it names nothing. A
// Windows named pipe is told by its path and not opened, since opening one
// connects to it.
bool identify_path(const char* path, Identity& identity);
// Opens for writing without truncating, creating a missing file with
// `permissions` less the umask where permissions exist.
File open_output(const char* path, uint32_t permissions);

// The round trip's scratch file, in three steps, so that it is opened for
// writing only once the caller has checked what it is. It is not followed
// through a symbolic link (or any reparse point).
//
// Looks at an existing one without write access: true with `look` open on
// it and `identity` set, or true with `look` left closed when nothing is
// there; false when it cannot be looked at or is not a regular file.
bool look_at_scratch(const char* path, File& look, Identity& identity);
// Opens for reading and writing the file `look` is on, never what its name
// may stand for by now; refused where the system cannot reopen it so.
File reopen_scratch(const File& look, const Identity& identity);
// Creates a missing one for reading and writing with `permissions`;
// `exists` tells that another program created it first.
File create_scratch(const char* path, uint32_t permissions, bool& exists);
// Whether `path`, not followed through a symbolic link (or any reparse
// point), names the file `identity` is of.
bool path_names(const char* path, const Identity& identity);
// Removes `path` if it still names `identity`.
void remove_scratch(const char* path, const Identity& identity);

}  // namespace branchconv::platform
