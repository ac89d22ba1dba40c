// File passes: one conversion from a path to a path, and the round trip.
#pragma once

#include "direction.h"
#include "platform.h"
#include "rule.h"

namespace branchconv {

// Converts the file at `input_path` into `output_path`; "-" stands for
// standard input or output, which must have been open at start. Returns 0
// on success, 1 on any failure. A missing input, or a directory, creates no
// output; an input that is the output file (by any path, or any node of the
// same device) is refused before anything is truncated; the input is
// measured before the output is truncated and must deliver exactly that
// many bytes and then end; an input path of 2^31 bytes or more is refused,
// while a stream of any length converts, standard input or a pipe, FIFO or
// socket named by path (a FIFO that is also the output is refused before it
// is opened). A created output gets the input's permission bits less the
// umask (0666 less the umask for standard input; no execute bits from a
// pipe, FIFO or socket).
int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const Rule& rule, const platform::StandardStreams& streams);

// Encodes `input_path` into `intermediate_path`, then decodes that into
// `output_path`. An output that is the input or the intermediate is refused
// before anything is written. The intermediate must be a regular file: it
// is not followed through a symbolic link, and an existing one is looked at
// without write access, then reopened for writing through what was looked
// at (refused where the system cannot). It is locked exclusively while in
// use, so round trips through one path take turns, it must read back as it
// was written, and its path must still name it at the end. One that this
// call created is removed again when the round trip is refused before it
// writes. Returns 0 when both passes succeed, else 1.
int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const Rule& rule, const platform::StandardStreams& streams);

}  // namespace branchconv
