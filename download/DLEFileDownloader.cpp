#include "download/DLEFileDownloader.h"

namespace zevado {

DLEFileDownloader::~DLEFileDownloader() { close(); }

int32_t DLEFileDownloader::close() { return 0; }

}  // namespace zevado
