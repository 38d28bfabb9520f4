/*
 * The product-install library's binary interface ("ZaruzREZ.dylib", an ELF
 * shared object on Linux whatever its name says). The installer never links
 * against the library: it loads it with NativeLibrary and looks the entry points
 * up by the names below. The testbed's stand-in library implements the same
 * header. Plain C, usable from C and C++.
 *
 * Records are shared by address between the two sides, so their layout is the
 * contract: LP64, little-endian (x86-64, aarch64). Every offset the installer
 * reads or writes is checked at compile time below. Bytes of REZProgressInfo
 * that are not named belong to the library.
 */
#ifndef ZZ_APP_REZ_ABI_H
#define ZZ_APP_REZ_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define REZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define REZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Status codes (REZStatus); the workflow's error codes use the same numbers. */
enum {
  REZ_STATUS_SUCCESS = 0,
  REZ_STATUS_ERROR = 1,
  REZ_STATUS_INVALID_LIBRARY_REF = 2,
  REZ_STATUS_INVALID_ARGUMENTS = 3,
  REZ_STATUS_PACKAGE_NOT_GENUINE = 4,
  REZ_STATUS_PACKAGE_NOT_INSTALLED = 5,
  REZ_STATUS_INCOMPATIBLE_OS = 21,
  REZ_STATUS_CASE_SENSITIVE_VOLUME = 22,
  REZ_STATUS_INSUFFICIENT_FREE_DISK_SPACE = 23,
  REZ_STATUS_NO_ADMIN_PRIVILEGE = 24,
  REZ_STATUS_INVALID_ARCHITECTURE = 25,
  REZ_STATUS_FILE_NOT_FOUND = 41,
  REZ_STATUS_FILE_CORRUPTED = 42,
  REZ_STATUS_FILE_COPY_ERROR = 43,
  REZ_STATUS_FILE_CREATE_ERROR = 44,
  REZ_STATUS_FILE_DELETE_ERROR = 45,
  REZ_STATUS_FILE_EXTRACTION_ERROR = 46,
  REZ_STATUS_FILE_SET_PERMISSIONS_ERROR = 47,
  REZ_STATUS_FILE_CORRUPTED_APPLICATION_XML = 48,
  REZ_STATUS_FILE_CORRUPTED_QPKX = 49,
  REZ_STATUS_FAILED_TO_BACKUP = 50,
  REZ_STATUS_DATABASE_INIT_ERROR = 62,
  REZ_STATUS_DATABASE_CLOSE_ERROR = 63,
  REZ_STATUS_DATABASE_DELETE_ERROR = 64,
  REZ_STATUS_INVALID_RELATIONSHIP_TYPE = 65,
  REZ_STATUS_INVALID_APPLET_TYPE = 66,
  REZ_STATUS_ZOV_RUNNING_FROM_NETWORK_PATH = 71,
  REZ_STATUS_REZ_VALIDATION_FAILURE = 72,
  REZ_STATUS_BF_HELPER_VALIDATION_FAILURE = 73,
  REZ_STATUS_ZARUZ_INSTALLER_RUNNING = 81,
  REZ_STATUS_VUD_RUNNING = 82,
  REZ_STATUS_VUD_CLOSE_ERROR = 83,
  REZ_STATUS_NOTIFIER_RUNNING = 84,
  REZ_STATUS_NOTIFIER_CLOSE_ERROR = 85,
  REZ_STATUS_RUV_RUNNING = 86,
  REZ_STATUS_MSI_INSTALLER_RUNNING = 87,
  REZ_STATUS_VPXDETECTPLUGIN_LOADED = 88,
  REZ_STATUS_RUV_FAILED_TO_QUIT = 89,
  REZ_STATUS_UNINSTALL_FAILED = 101,
  REZ_STATUS_UNINSTALL_PARTIAL_SUCCESS = 102,
  REZ_STATUS_DOWNLOAD_ERROR = 201,
  REZ_STATUS_DOWNLOAD_EXTRACTION_ERROR = 202,
  REZ_STATUS_DOWNLOAD_SIGN_CHECK_ERROR = 203,
  REZ_STATUS_DOWNLOAD_FILE_HANDLING_ERROR = 204,
  REZ_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR = 205,
  REZ_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE = 206,
  REZ_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE = 207,
  REZ_STATUS_DOWNLOAD_OUTPUT_DISK_FULL = 208,
  REZ_STATUS_DOWNLOAD_WRITE_PERMISSION = 209,
  REZ_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED = 210,
  REZ_STATUS_DOWNLOAD_INVALID_CONFIGURATION = 211,
  REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED = 212,
  REZ_STATUS_DOWNLOAD_HTTP_INVALID_URL = 213,
  REZ_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR = 214,
  REZ_STATUS_DOWNLOAD_CANCELED = 215
};

/* Result of rez_startWorkflow that is no status code: the installed desktop
 * application is current, nothing was installed. */
enum { REZ_WORKFLOW_UP_TO_DATE = 6 };

/* REZProgressInfo.kind */
enum {
  REZ_PROGRESS_DOWNLOAD_STARTED = 1,
  REZ_PROGRESS_DOWNLOAD_FINISHED = 2,
  REZ_PROGRESS_DOWNLOAD_FAILED = 3,
  REZ_PROGRESS_REPORT = 4, /* progress, or an error when errorCode is non-zero */
  REZ_PROGRESS_INSTALL_STARTED = 5
};

/* REZCallbackAnswer: what the status callback returns. */
enum {
  REZ_ANSWER_NO_RECORD = -1,
  REZ_ANSWER_CONTINUE = 0,
  REZ_ANSWER_PAUSE = 2,
  REZ_ANSWER_RESUME = 3,
  REZ_ANSWER_CANCEL = 4,
  REZ_ANSWER_RETRY = 5 /* after 212, with proxyUser/proxyPassword written */
};

/* REZWorkflowParams.installMode */
enum { REZ_INSTALL_MODE_NORMAL = 0, REZ_INSTALL_MODE_ESD = 1, REZ_INSTALL_MODE_OEM_ESD = 5 };

/* The record the library hands to the status callback. The callback may write
 * only proxyUser and proxyPassword (when it answers REZ_ANSWER_RETRY to 212);
 * the strings must stay valid until the next callback or the end of the
 * workflow call. */
typedef struct REZProgressInfo {
  float percent;            /*  0: 0..100 */
  int32_t kind;             /*  4: REZ_PROGRESS_* */
  float cancelShare;        /*  8: share downloaded before a cancel */
  uint8_t libPrivate[16];   /* 12 */
  int32_t errorCode;        /* 28: REZ_STATUS_*, 0 none */
  uint8_t retryable;        /* 32: 1 when the user may retry */
  uint8_t pad1[7];          /* 33 */
  const char* proxyUser;    /* 40 */
  const char* proxyPassword;/* 48 */
  float downloadRate;       /* 56 */
  int32_t timeValue;        /* 60 */
  const char* errorDetail;  /* 64: detail of a download error, may be NULL */
  int32_t subErrorCode;     /* 72: REZ_STATUS_* */
  uint8_t pad2[4];          /* 76 */
} REZProgressInfo;

typedef int32_t (*REZStatusCallback)(REZProgressInfo* info);

/* The installer's parameters; its strings stay valid for the whole call. */
typedef struct REZWorkflowParams {
  int32_t installMode;              /*  0: REZ_INSTALL_MODE_* */
  uint8_t pad[4];                   /*  4 */
  REZStatusCallback statusCallback; /*  8 */
  const char* applicationXml;       /* 16: "" in the ESD modes */
  const char* proxyUser;            /* 24: may be "" */
  const char* proxyPassword;        /* 32: may be "" */
} REZWorkflowParams;

REZ_STATIC_ASSERT(sizeof(void*) == 8, "the library's records assume LP64");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, percent) == 0, "percent");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, kind) == 4, "kind");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, cancelShare) == 8, "cancelShare");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, errorCode) == 28, "errorCode");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, retryable) == 32, "retryable");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, proxyUser) == 40, "proxyUser");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, proxyPassword) == 48, "proxyPassword");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, downloadRate) == 56, "downloadRate");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, timeValue) == 60, "timeValue");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, errorDetail) == 64, "errorDetail");
REZ_STATIC_ASSERT(offsetof(REZProgressInfo, subErrorCode) == 72, "subErrorCode");
REZ_STATIC_ASSERT(sizeof(REZProgressInfo) == 80, "REZProgressInfo size");
REZ_STATIC_ASSERT(offsetof(REZWorkflowParams, installMode) == 0, "installMode");
REZ_STATIC_ASSERT(offsetof(REZWorkflowParams, statusCallback) == 8, "statusCallback");
REZ_STATIC_ASSERT(offsetof(REZWorkflowParams, applicationXml) == 16, "applicationXml");
REZ_STATIC_ASSERT(offsetof(REZWorkflowParams, proxyUser) == 24, "proxyUser");
REZ_STATIC_ASSERT(offsetof(REZWorkflowParams, proxyPassword) == 32, "proxyPassword");
REZ_STATIC_ASSERT(sizeof(REZWorkflowParams) == 40, "REZWorkflowParams size");

/* ---- Entry points, looked up by these names. ---------------------------- */

#define REZ_SYMBOL_CREATE_LIBRARY_REF "rez_createLibraryRef"
#define REZ_SYMBOL_GET_INSTALLED_PACKAGES_INFO "rez_getInstalledPackagesInfo"
#define REZ_SYMBOL_FREE_LIBRARY_REF "rez_freeLibraryRef"
#define REZ_SYMBOL_START_WORKFLOW "rez_startWorkflow"
#define REZ_SYMBOL_START_WORKFLOW_WITH_DATA "rez_startWorkflowWithData"
#define REZ_SYMBOL_GET_INSTALL_STATUS "rez_getInstallStatus"
#define REZ_SYMBOL_FREE_STRING "rez_freeString"

/* A reference for the two calls below; utilitiesFolder is the product
 * family's utilities folder (folder kind 37). 0 on success. */
int32_t rez_createLibraryRef(void** outRef, const char* utilitiesFolder);

/* *outXml: NUL-terminated XML of the installed packages,
 *   <package_installation_info><installed_package_element><name>..</name>
 *   <version>..</version></installed_package_element>...</package_installation_info>
 * The text belongs to the reference and stays valid until rez_freeLibraryRef;
 * callers copy it. 0 on success. */
int32_t rez_getInstalledPackagesInfo(void* ref, char** outXml);

/* Releases the reference and sets *ref to NULL. */
void rez_freeLibraryRef(void** ref);

/* Run the install workflow; block until it has ended, calling
 * params->statusCallback from threads of the library while it runs. outValue
 * points at a pointer-sized value that is NULL before the call and not read
 * afterwards. Result: 0 installed, REZ_WORKFLOW_UP_TO_DATE, 215 cancelled,
 * any other value a REZ_STATUS_* failure. */
int32_t rez_startWorkflow(REZWorkflowParams* params, void** outValue);

/* As rez_startWorkflow, with <data><sourcePath>..</sourcePath></data>; only for
 * the ESD install mode when the installer was given a source path. */
int32_t rez_startWorkflowWithData(REZWorkflowParams* params, const char* dataXml, void** outValue);

/* *outText: a library-owned status text
 *   <install_result><zozov_params><param name="k">v</param>...</zozov_params></install_result>
 * or left NULL. Callers ignore the result and always call rez_freeString. */
int32_t rez_getInstallStatus(char** outText);

/* Releases a text of rez_getInstallStatus and sets *text to NULL; accepts a
 * NULL *text. Callers ignore the result. */
int32_t rez_freeString(char** text);

typedef int32_t (*rez_createLibraryRef_fn)(void** outRef, const char* utilitiesFolder);
typedef int32_t (*rez_getInstalledPackagesInfo_fn)(void* ref, char** outXml);
typedef void (*rez_freeLibraryRef_fn)(void** ref);
typedef int32_t (*rez_startWorkflow_fn)(REZWorkflowParams* params, void** outValue);
typedef int32_t (*rez_startWorkflowWithData_fn)(REZWorkflowParams* params, const char* dataXml,
                                                void** outValue);
typedef int32_t (*rez_getInstallStatus_fn)(char** outText);
typedef int32_t (*rez_freeString_fn)(char** text);

#ifdef __cplusplus
}
#endif

#endif /* ZZ_APP_REZ_ABI_H */
