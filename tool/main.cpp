// Entry of both programs; the build picks the zone table.
#include <csignal>

#include "command_line.h"
#include "zone_table.h"

#ifndef BRANCHCONV_ZONE_TABLE
#define BRANCHCONV_ZONE_TABLE kPlainZones
#endif

int main(int argc, char** argv) {
  // A reader that goes away early (`| head`) must end the pass with status
  // 1 from the failed write, not kill the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past a file-size limit (ulimit -f) fails with status 1.
  std::signal(SIGXFSZ, SIG_IGN);
  return branchconv::run_command_line(argc, argv, branchconv::BRANCHCONV_ZONE_TABLE);
}
