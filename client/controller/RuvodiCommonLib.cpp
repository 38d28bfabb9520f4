#include "client/controller/RuvodiCommonLib.h"

#include <iterator>

namespace zaruz::ruvodi {

namespace {

constexpr int kCommonLibConnectorTable[] = {
    0,   5,   238, 301, 105, 501, 101, 102, 106, 103,  // 0-9
    108, 104, 501, 501, 239, 240, 241, 242, 317, 302,  // 10-19
    303, 304, 305, 306, 307, 503, 308, 309, 311, 312,  // 20-29
    313, 314, 315, 316, 318, 319, 320, 321, 323, 322,  // 30-39
    324, 326,                                          // 40-41
};
static_assert(std::size(kCommonLibConnectorTable) == 42);

constexpr int kWorkflowTable[] = {
    0,   229, 104, 103, 230, 231, 232, 233, 234, 235,  // 0-9
    501, 501, 501, 501, 236, 503, 236, 503, 503, 503,  // 10-19
    301, 302, 308, 306, 303, 304, 503, 102, 503, 501,  // 20-29
};
static_assert(std::size(kWorkflowTable) == 30);

template <size_t N>
RuvodiStatusCode lookup(const int (&table)[N], int index) {
  if (index < 0 || index >= static_cast<int>(N)) return kGenericFailure;
  return static_cast<RuvodiStatusCode>(table[index]);
}

}  // namespace

RuvodiCommonLib& RuvodiCommonLib::GetInstance() {
  static RuvodiCommonLib instance;
  return instance;
}

RuvodiStatusCode RuvodiCommonLib::MapDOVConnectorStatus(int connectorStatus) const {
  return lookup(kCommonLibConnectorTable, connectorStatus);
}

RuvodiStatusCode RuvodiCommonLib::MapWorkflowStatus(int workflowStatus) const {
  return lookup(kWorkflowTable, workflowStatus);
}

}  // namespace zaruz::ruvodi
