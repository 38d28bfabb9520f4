#pragma once
// The library's result form: a status code of the RuvodiStatusCode category
// and, where the operation produced one, a shared result record.

#include <memory>
#include <system_error>

#include "client/controller/RuvodiStatusCode.h"

namespace zaruz::ruvodi {

template <typename Record>
struct APIStatusResult {
  std::error_code status = make_error_code(kSuccess);
  std::shared_ptr<Record> result;
};

}  // namespace zaruz::ruvodi
