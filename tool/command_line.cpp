/*
 * Secures the standard streams before any pass can open a file, then picks the pass by MODE's
 * first letter alone.
 */
#include "command_line.h"

#include "file_pass.h"

namespace branchconv {

int run_command_line(int argc, const char* const* argv, const Rule& rule) {
  const platform::StandardStreams streams = platform::secure_standard_streams();
  // The program name counts too, so 4 means exactly three arguments.
  if (argc != 4 || !streams.secured) return 1;
  const char* mode = argv[1];
  const char* input = argv[2];
  const char* output = argv[3];
  switch (mode[0]) {
    case 't':
      // Skips the letter: "tout.tmp" makes "out.tmp" the intermediate path.
      return run_round_trip(mode + 1, input, output, rule, streams);
    case 'c':
      return convert_file(Direction::encode, input, output, rule, streams);
    default:
      return convert_file(Direction::decode, input, output, rule, streams);
  }
}

}  // namespace branchconv
