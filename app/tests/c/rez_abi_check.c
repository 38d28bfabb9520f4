/* Compiles the product-install library's header as C (its layout checks run
 * at compile time) and gives the C view of the records to the C++ tests. */
#include "app/rez_abi.h"

size_t rez_abi_c_progress_info_size(void) { return sizeof(REZProgressInfo); }
size_t rez_abi_c_workflow_params_size(void) { return sizeof(REZWorkflowParams); }
size_t rez_abi_c_proxy_password_offset(void) { return offsetof(REZProgressInfo, proxyPassword); }
