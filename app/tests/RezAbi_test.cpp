// The product-install library's records: the C and C++ views agree, and the
// pointer fields the callback writes sit where the library reads them.

#include "app/rez_abi.h"

#include <gtest/gtest.h>

#include <cstring>

// C linkage lets these be defined in a C source; the test below compares their values with what
// this C++ unit computes.
extern "C" size_t rez_abi_c_progress_info_size(void);
extern "C" size_t rez_abi_c_workflow_params_size(void);
extern "C" size_t rez_abi_c_proxy_password_offset(void);

namespace {

TEST(RezAbiTest, CAndCppAgree) {
  EXPECT_EQ(rez_abi_c_progress_info_size(), sizeof(REZProgressInfo));
  EXPECT_EQ(rez_abi_c_workflow_params_size(), sizeof(REZWorkflowParams));
  EXPECT_EQ(rez_abi_c_proxy_password_offset(), offsetof(REZProgressInfo, proxyPassword));
}

TEST(RezAbiTest, FieldsAtTheirByteOffsets) {
  unsigned char bytes[sizeof(REZProgressInfo)] = {};
  const float percent = 55.5f;
  const int32_t kind = REZ_PROGRESS_REPORT, error = REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED;
  // The bytes are written at fixed positions and not through the fields, so a moved or resized
  // field makes the reads below fail.
  std::memcpy(bytes + 0, &percent, 4);
  std::memcpy(bytes + 4, &kind, 4);
  std::memcpy(bytes + 28, &error, 4);
  bytes[32] = 1;
  REZProgressInfo info;
  std::memcpy(&info, bytes, sizeof(info));
  EXPECT_EQ(info.percent, 55.5f);
  EXPECT_EQ(info.kind, 4);
  EXPECT_EQ(info.errorCode, 212);
  EXPECT_EQ(info.retryable, 1);

  static const char user[] = "user";
  info.proxyUser = user;
  // Now the other way round: the field is set and the raw bytes are read. A pointer copied out at
  // 40 must be the same address as user, not just equal text.
  std::memcpy(bytes, &info, sizeof(info));
  const char* atForty = nullptr;
  std::memcpy(&atForty, bytes + 40, sizeof(atForty));
  EXPECT_EQ(atForty, user);
}

}  // namespace
