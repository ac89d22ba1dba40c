// File passes: one conversion from a path to a path, and the round trip.
#pragma once

#include "branch_filter.h"

namespace branchconv {

// Converts the file at `input_path` into `output_path`; "-" stands for
// standard input or output. Returns 0 on success, 1 on any failure. A
// missing input creates no output; an input that is the output file (by any
// path) is refused before anything is truncated; the input is measured
// before the output is truncated and must deliver exactly that many bytes
// and then end; an input of 2^31 bytes or more is refused, a stream as soon
// as it gets that long.
int convert_file(Direction direction, const char* input_path, const char* output_path,
                 const ZoneTable& zones);

// Encodes `input_path` into `intermediate_path`, then decodes that into
// `output_path`. An output that is the input or the intermediate is refused
// before anything is written. The intermediate must be a regular file and is
// not followed through a symbolic link; it is locked exclusively while in
// use, so round trips through one path take turns, and it must read back as
// it was written. Returns 0 when both passes succeed, else 1.
int run_round_trip(const char* intermediate_path, const char* input_path, const char* output_path,
                   const ZoneTable& zones);

}  // namespace branchconv
