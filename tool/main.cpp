// Entry of the three programs; the build picks the rule.
#include <string>
#include <vector>

#include "command_line.h"
#include "platform.h"
#include "rule.h"

#ifndef BRANCHCONV_RULE
#define BRANCHCONV_RULE kPlainRule
#endif

int main(int argc, char** argv) {
  branchconv::platform::prepare_process();
  std::vector<std::string> arguments;
  if (!branchconv::platform::arguments(argc, argv, arguments)) return 1;
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return branchconv::run_command_line(static_cast<int>(pointers.size()), pointers.data(),
                                      branchconv::BRANCHCONV_RULE);
}
