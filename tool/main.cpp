// Entry of every converting program: the build gives the number of its
// rule in the table of rules.
#include <string>
#include <vector>

#include "command_line.h"
#include "platform.h"
#include "rule_table.h"

#ifndef BRANCHCONV_RULE_NUMBER
#error "the build names the program's rule by its number: BRANCHCONV_RULE_NUMBER"
#endif
static_assert(BRANCHCONV_RULE_NUMBER >= 0 && BRANCHCONV_RULE_NUMBER < branchconv::kRuleCount,
              "no rule has that number");

int main(int argc, char** argv) {
  branchconv::platform::prepare_process();
  std::vector<std::string> arguments;
  if (!branchconv::platform::arguments(argc, argv, arguments)) return 1;
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return branchconv::run_command_line(static_cast<int>(pointers.size()), pointers.data(),
                                      branchconv::kRules[BRANCHCONV_RULE_NUMBER].rule);
}
