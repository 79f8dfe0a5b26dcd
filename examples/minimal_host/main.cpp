// SPDX-License-Identifier: Apache-2.0
// A minimal host: loads the installed plug-in, binds one channel to one
// camera, connects to a thermal server and prints every transaction and
// connection event for a few seconds. Exits 0 when it connected at least
// once, 1 when it never did (wrong address or credentials, server down).
//
//   ZOCALORIX_PASSWORD=... minimal_host SERVER PORT CAMERA_IP [SECONDS [LIBRARY]]
//
// SECONDS defaults to 5. LIBRARY is the plug-in's path; without it the
// program loads the plug-in that its build names (the compile-time macro
// ZOCALORIX_PLUGIN, which the development package's CMakeLists.txt sets to
// the installed path), and on Windows, where the Windows zip's
// CMakeLists.txt sets none, MetadataModelZoCalorix.dll beside the program.
// The user is "admin"; the password, if the server wants one, comes from the
// environment variable ZOCALORIX_PASSWORD.
#include <zocalorix/plugin_model.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Loading the plug-in: LoadLibrary and GetProcAddress on Windows, dlopen and
// dlsym elsewhere.
#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>
namespace {
void* OpenLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
#ifdef ZOCALORIX_PLUGIN
const char* const kDefaultLibrary = ZOCALORIX_PLUGIN;
void* OpenDefaultLibrary() { return OpenLibrary(ZOCALORIX_PLUGIN); }
#else
const char* const kDefaultLibrary = "MetadataModelZoCalorix.dll beside the program";
// By its full path: LoadLibrary of the bare name would also search the
// system folders, the working folder and PATH, and might find another copy.
void* OpenDefaultLibrary() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return nullptr;
  std::wstring file(path.data(), length);
  file.erase(file.find_last_of(L"\\/") + 1);
  file += L"MetadataModelZoCalorix.dll";
  return reinterpret_cast<void*>(LoadLibraryW(file.c_str()));
}
#endif
void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
const char* LoadError() {
  static char text[32];
  std::snprintf(text, sizeof(text), "error %lu", GetLastError());
  return text;
}
}  // namespace
#else
#include <dlfcn.h>
namespace {
void* OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
const char* const kDefaultLibrary = ZOCALORIX_PLUGIN;
void* OpenDefaultLibrary() { return OpenLibrary(ZOCALORIX_PLUGIN); }
void* FindExport(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
const char* LoadError() { return dlerror(); }
}  // namespace
#endif

namespace {

constexpr uint64_t kMdsId = 0x1000;
constexpr uint64_t kChannelId = 1;

// The callbacks' context: a lock that keeps the printed lines whole (they
// arrive on the plug-in's threads), and whether the model ever connected.
struct Output {
  std::mutex lock;
  bool connected = false;
};

void OnTransaction(uint64_t, uint64_t channelId, const char* text, uint32_t length, void* context) {
  std::lock_guard<std::mutex> lock(static_cast<Output*>(context)->lock);
  std::printf("channel %llu:\n%.*s\n", static_cast<unsigned long long>(channelId),
              static_cast<int>(length), text);
  std::fflush(stdout);
}

void OnStatus(uint64_t, int32_t eventCode, void* context) {
  Output* output = static_cast<Output*>(context);
  std::lock_guard<std::mutex> lock(output->lock);
  if (eventCode == kStatusConnected) output->connected = true;
  std::printf("status %d (%s)\n", eventCode,
              eventCode == kStatusConnected ? "connected" : "disconnected");
  std::fflush(stdout);
}

NameValue Setting(const char* name, const char* value) {
  NameValue setting{};
  std::snprintf(setting.name, sizeof(setting.name), "%s", name);
  std::snprintf(setting.value, sizeof(setting.value), "%s", value);
  return setting;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: %s SERVER PORT CAMERA_IP [SECONDS [LIBRARY]]\n"
                 "  SECONDS: how long to stay connected (5)\n"
                 "  LIBRARY: the plug-in's path (%s)\n"
                 "  user \"admin\", password from the environment variable ZOCALORIX_PASSWORD\n",
                 argv[0], kDefaultLibrary);
    return 2;
  }
  const int seconds = argc >= 5 ? std::atoi(argv[4]) : 5;
  const char* password = std::getenv("ZOCALORIX_PASSWORD");

  const char* libraryName = argc == 6 ? argv[5] : kDefaultLibrary;
  void* library = argc == 6 ? OpenLibrary(argv[5]) : OpenDefaultLibrary();
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryName, LoadError());
    return 1;
  }
  std::printf("plug-in %s\n", libraryName);
  auto create =
      reinterpret_cast<CreatePluginModelFunction>(FindExport(library, "CreatePluginModel"));
  auto release =
      reinterpret_cast<ReleasePluginModelFunction>(FindExport(library, "ReleasePluginModel"));
  IPluginModel2* model = create != nullptr && release != nullptr ? create() : nullptr;
  if (model == nullptr) {
    std::fprintf(stderr, "%s: no model\n", libraryName);
    return 1;
  }

  const NameValue server[] = {
      Setting("ModelZoCalorixServerIP", argv[1]),
      Setting("ModelZoCalorixServerPort", argv[2]),
      Setting("ModelZoCalorixServerUsername", "admin"),
      Setting("ModelZoCalorixServerPassword", password != nullptr ? password : ""),
  };
  // A channel's values are replaced as a whole, so all four are given.
  const NameValue channel[] = {
      Setting("ModelZoCalorixCameraIP", argv[3]),
      Setting("ModelZoCalorixTemperatureUpperLimit", "37.5"),
      Setting("ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius"),
      Setting("ModelZoCalorixExceedUpperLimitKeyword", "exceed_ulimit=1"),
  };

  // The data callback is called only with a context that is not null.
  Output output;
  bool configured = model->SetMdsId(kMdsId) && model->SetStatusCallback(OnStatus, &output) &&
                    model->SetDataCallback(OnTransaction, &output) &&
                    model->SetPropertyValues(server, 4) &&
                    model->AddChannel(kMdsId, kChannelId, "ID_ZOCALORIX_CH") &&
                    model->SetChannelPropertyValues(kChannelId, channel, 4);
  int status = 0;
  if (!configured || !model->Start()) {
    std::fprintf(stderr, "the model refused its configuration\n");
    status = 1;
  } else {
    // Without waiting: a server that is down now is retried by the model.
    model->ConnectServer(false);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    model->Stop();
    // Stop() has returned: no callback runs any more.
    if (!output.connected) {
      std::fprintf(
          stderr,
          "never connected to %s:%s: the server is down, or refused user \"admin\" with %s\n",
          argv[1], argv[2],
          password != nullptr ? "the password of ZOCALORIX_PASSWORD"
                              : "no password (ZOCALORIX_PASSWORD is not set)");
      status = 1;
    }
  }
  release(model);
  CloseLibrary(library);
  return status;
}
