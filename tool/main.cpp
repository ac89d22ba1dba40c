// Entry of both programs; the build picks the zone table.
#include "../filter/zone_table.h"
#include "command_line.h"

#ifndef BRANCHCONV_ZONE_TABLE
#define BRANCHCONV_ZONE_TABLE kPlainZones
#endif

int main(int argc, char** argv) {
  return branchconv::run_command_line(argc, argv, branchconv::BRANCHCONV_ZONE_TABLE);
}
