// SPDX-License-Identifier: Apache-2.0
#include "plugin_library.h"

#include "host_platform.h"

namespace zocalorix_host {

// Locates and loads the plug-in library and manages the life of one model made by it.
// PluginLibrary::Open() fetches the create and release functions; ModelHandle calls the first
// once, keeps the second, and tracks in started_ whether a Stop() is still owed when the model is
// released.
std::string DefaultLibraryPath() {
  const std::string found =
      LibraryBesideExecutable(ZOCALORIX_LIBRARY_FILE_NAME, ZOCALORIX_INSTALLED_PLUGIN_DIR);
#ifdef ZOCALORIX_DEFAULT_LIBRARY
  if (found.empty()) return ZOCALORIX_DEFAULT_LIBRARY;
#endif
  return found;
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) CloseSharedLibrary(handle_);
}

bool PluginLibrary::Open(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    *error = "a library is already loaded";
    return false;
  }
  void* handle = OpenSharedLibrary(path, error);
  if (handle == nullptr) return false;
  void* create = FindLibraryExport(handle, "CreatePluginModel", error);
  if (create == nullptr) {
    CloseSharedLibrary(handle);
    return false;
  }
  void* release = FindLibraryExport(handle, "ReleasePluginModel", error);
  if (release == nullptr) {
    CloseSharedLibrary(handle);
    return false;
  }
  // The members are set only once both exports are found, so a failed Open() leaves the object
  // empty and may be repeated.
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
  // Cleared before the call, so Release() does not repeat a Stop() that failed.
  started_ = false;
  return model_->Stop();
}

bool ModelHandle::Release() {
  if (model_ == nullptr) return true;
  bool ok = true;
  if (started_) ok = Stop();
  // The release call stands first in the && so that it runs even when Stop() failed; with ok first
  // it would be skipped.
  ok = release_(model_) && ok;
  model_ = nullptr;
  return ok;
}

}  // namespace zocalorix_host
