// Argument handling of the three programs: MODE INPUT OUTPUT.
#pragma once

#include "rule.h"

namespace branchconv {

// Checks the arguments, runs the pass MODE selects and returns the exit
// status: "c..." encodes, "tPATH" round-trips through PATH, anything else
// (an empty MODE too) decodes; an INPUT or OUTPUT of "-" is standard input
// or output. Prints nothing.
int run_command_line(int argc, const char* const* argv, const Rule& rule);

}  // namespace branchconv
