// SPDX-License-Identifier: Apache-2.0
// Loading the plug-in library and owning one model made by it.
//
// PluginLibrary owns the library's handle (dlopen, LoadLibrary) and the two exports found in it; it
// closes the handle when destroyed, so it must outlive every model made
// through it. ModelHandle owns one model: it stops the model if it was started
// through the handle and gives it back with ReleasePluginModel when destroyed,
// so no exit path of the host leaks a running model. Neither class is
// thread-safe; the host drives both from its main thread only.
#ifndef ZOCALORIX_TOOLS_HOST_PLUGIN_LIBRARY_H_
#define ZOCALORIX_TOOLS_HOST_PLUGIN_LIBRARY_H_

#include <string>

#include "zocalorix/plugin_model.h"

namespace zocalorix_host {

// The library used when no --library is given. Linux: a copy next to the
// executable wins, then the one installed with the host, else the one built
// with it (the build's path is compiled in, ZOCALORIX_DEFAULT_LIBRARY).
// Windows: the DLL next to the executable, and no other, for the program is
// shipped in a zip and must hold no path of the machine that built it.
std::string DefaultLibraryPath();

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads `path` and finds both exports. False with the system's message
  // (dlerror(), or Windows' text for the error code) in `error` when the
  // file will not load or an export is missing.
  bool Open(const std::string& path, std::string* error);

  CreatePluginModelFunction create() const { return create_; }
  ReleasePluginModelFunction release() const { return release_; }

 private:
  void* handle_ = nullptr;
  CreatePluginModelFunction create_ = nullptr;
  ReleasePluginModelFunction release_ = nullptr;
};

class ModelHandle {
 public:
  // Makes a model through `library`, which must be open and outlive this
  // handle. get() is null when the library could not make one.
  explicit ModelHandle(const PluginLibrary& library);
  ~ModelHandle();
  ModelHandle(const ModelHandle&) = delete;
  ModelHandle& operator=(const ModelHandle&) = delete;

  IPluginModel2* get() const { return model_; }
  IPluginModel2* operator->() const { return model_; }

  // Start() and Stop() through the handle, so that it knows whether the model
  // still needs a Stop before it is released.
  bool Start();
  bool Stop();

  // Stops the model if needed and releases it now; false if either call
  // failed. Idempotent.
  bool Release();

 private:
  ReleasePluginModelFunction release_;
  IPluginModel2* model_;
  bool started_ = false;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_PLUGIN_LIBRARY_H_
