// SPDX-License-Identifier: Apache-2.0
#include "plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace zocalorix_host {
namespace {

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastDlError(const char* fallback) {
  const char* message = dlerror();
  return message != nullptr ? std::string(message) : std::string(fallback);
}

}  // namespace

std::string DefaultLibraryPath() {
  std::string directory = ExecutableDirectory();
  if (!directory.empty()) {
    std::string beside = directory + "/" + ZOCALORIX_LIBRARY_FILE_NAME;
    if (access(beside.c_str(), R_OK) == 0) return beside;
    // An installed host finds the plug-in installed with it, under any
    // prefix.
    std::string installed =
        directory + "/" ZOCALORIX_INSTALLED_PLUGIN_DIR "/" + ZOCALORIX_LIBRARY_FILE_NAME;
    char resolved[PATH_MAX];
    if (access(installed.c_str(), R_OK) == 0 && realpath(installed.c_str(), resolved) != nullptr) {
      return resolved;
    }
  }
  return ZOCALORIX_DEFAULT_LIBRARY;
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool PluginLibrary::Open(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    *error = "a library is already loaded";
    return false;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = LastDlError("dlopen failed");
    return false;
  }
  dlerror();
  void* create = dlsym(handle, "CreatePluginModel");
  if (create == nullptr) {
    *error = LastDlError("CreatePluginModel not found");
    dlclose(handle);
    return false;
  }
  void* release = dlsym(handle, "ReleasePluginModel");
  if (release == nullptr) {
    *error = LastDlError("ReleasePluginModel not found");
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  create_ = reinterpret_cast<CreatePluginModelFunction>(create);
  release_ = reinterpret_cast<ReleasePluginModelFunction>(release);
  return true;
}

ModelHandle::ModelHandle(const PluginLibrary& library)
    : release_(library.release()),
      model_(library.create() != nullptr ? library.create()() : nullptr) {}

ModelHandle::~ModelHandle() { Release(); }

bool ModelHandle::Start() {
  if (model_ == nullptr) return false;
  // Counted as started even when Start fails half-way: a Stop is harmless
  // on a model that did not start, a missing one is not.
  started_ = true;
  return model_->Start();
}

bool ModelHandle::Stop() {
  if (model_ == nullptr) return false;
  started_ = false;
  return model_->Stop();
}

bool ModelHandle::Release() {
  if (model_ == nullptr) return true;
  bool ok = true;
  if (started_) ok = Stop();
  ok = release_(model_) && ok;
  model_ = nullptr;
  return ok;
}

}  // namespace zocalorix_host
