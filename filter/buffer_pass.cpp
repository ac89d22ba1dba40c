#include "buffer_pass.h"

#include "branch_filter.h"

namespace branchconv {

void encode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones) {
  BranchFilter filter;
  window_pass(filter, Direction::encode, buffer, length, zones);
}

void decode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones) {
  BranchFilter filter;
  window_pass(filter, Direction::decode, buffer, length, zones);
}

}  // namespace branchconv
