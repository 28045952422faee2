#include "PKLPlatform/PKLWindowSystemLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "PKLPlatform/PKLConsoleWindowSystem.h"
#include "PKLPlatform/PKLPath.h"

namespace veltomark_pkl {

namespace {

// An empty value counts as unset, so DISPLAY= does not pass for a display.
bool Set(const char* inName) {
  const char* value = std::getenv(inName);
  return value && *value;
}

}  // namespace

std::unique_ptr<PKLWindowSystem> PKLLoadWindowSystem(const std::string& inBundlePath, int* ioArgc,
                                                     char*** ioArgv, std::string& outNotice) {
  outNotice.clear();
  const char* ui = std::getenv("PKL_UI");
  std::string mode = ui && *ui ? ui : "auto";
  if (mode != "auto" && mode != "gtk" && mode != "console") {
    outNotice = "PKL_UI=" + mode + " is not auto, gtk or console; taking auto";
    mode = "auto";
  }
  if (mode == "console") return std::make_unique<PKLConsoleWindowSystem>();
  bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  if (!display) {
    if (mode == "gtk")
      outNotice = "PKL_UI=gtk but no display (DISPLAY, WAYLAND_DISPLAY); windows on the console";
    return std::make_unique<PKLConsoleWindowSystem>();
  }

  std::string module = Set("PKL_WINDOW_MODULE")
                           ? std::string(std::getenv("PKL_WINDOW_MODULE"))
                           : PKLPathByAppendingComponent(inBundlePath, kPKLWindowModulePath);
  std::string problem;
  // RTLD_NOW: a module with an unresolved symbol fails here, not half way through.
  if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    void* symbol = dlsym(handle, PKL_WINDOW_SYSTEM_ENTRY);
    if (!symbol) {
      problem = module + ": no " + PKL_WINDOW_SYSTEM_ENTRY;
    } else {
      PKLWindowSystemEntry entry = nullptr;
      std::memcpy(&entry, &symbol, sizeof entry);
      if (std::unique_ptr<PKLWindowSystem> system{entry(ioArgc, ioArgv)}) return system;
      problem = module + ": no window system (the display could not be opened)";
    }
    // The module stays loaded: what it started (threads, handlers) may outlive a
    // failed entry call.
  } else {
    const char* error = dlerror();
    problem = error ? error : module + ": cannot be loaded";
  }
  outNotice = "windows on the console: " + problem;
  return std::make_unique<PKLConsoleWindowSystem>();
}

}  // namespace veltomark_pkl
