// Entry of both programs; the build picks the zone table.
#include "command_line.h"
#include "zone_table.h"

#ifndef BRANCHCONV_ZONE_TABLE
#define BRANCHCONV_ZONE_TABLE kPlainZones
#endif

int main(int argc, char** argv) {
  return branchconv::run_command_line(argc, argv, branchconv::BRANCHCONV_ZONE_TABLE);
}
