/*
 * Picks console windows or a module loaded with dlopen, at once or on first need. ConsoleChosen
 * reads the environment first; if it leaves the choice open, LoadModule gets a module path and
 * Load opens it, checks its table and starts its window system. A failure these steps report ends
 * in a console system plus a notice, so callers get an object rather than an error. The on-demand
 * object runs LoadModule inside loaded(), so the argument pointers given at creation must stay
 * valid until then.
 */
#include "PKLPlatform/Application/PKLWindowSystemLoader.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Console/PKLConsoleWindowSystem.h"
#include "PKLPlatform/Windows/PKLModuleWindowSystem.h"
#include "PKLPlatform/Windows/PKLWindowSystemModule.h"

namespace veltomark_pkl {

namespace {

// A variable set to the empty string counts as unset, so DISPLAY= names no display.
bool Set(const char* inName) {
  const char* value = std::getenv(inName);
  return value && *value;
}

// The first operation the table lacks, in the table's order; null when it has all.
const char* MissingOperation(const PKLWindowModule& inModule) {
  // runQuestion is the one conditional entry: a table below version 4 passes without it, while
  // from version 4 on a null pointer is reported.
  const std::pair<const char*, bool> operations[] = {
      {"openSystem", inModule.openSystem != nullptr},
      {"closeSystem", inModule.closeSystem != nullptr},
      {"createWindow", inModule.createWindow != nullptr},
      {"closeWindow", inModule.closeWindow != nullptr},
      {"destroyWindow", inModule.destroyWindow != nullptr},
      {"centerWindow", inModule.centerWindow != nullptr},
      {"setTitle", inModule.setTitle != nullptr},
      {"setMinValue", inModule.setMinValue != nullptr},
      {"setMaxValue", inModule.setMaxValue != nullptr},
      {"setIndeterminate", inModule.setIndeterminate != nullptr},
      {"setValue", inModule.setValue != nullptr},
      {"redraw", inModule.redraw != nullptr},
      {"runModal", inModule.runModal != nullptr},
      {"abortModal", inModule.abortModal != nullptr},
      {"performOnMainThread", inModule.performOnMainThread != nullptr},
      {"runCriticalAlert", inModule.runCriticalAlert != nullptr},
      {"runQuestion", inModule.version < 4 || inModule.runQuestion != nullptr},
  };
  for (const auto& [name, present] : operations)
    if (!present) return name;
  return nullptr;
}

// The module's window system, or the failure that there is none (no call failed: the
// detail says what was wrong).
CResult<std::unique_ptr<PKLWindowSystem>> Load(const std::string& inModule,
                                               const PKLWindowOwner& inOwner, int* ioArgc,
                                               char*** ioArgv) {
  auto refused = [&inModule](std::string inDetail) {
    return CFailure(CFailureKind::system, 0, inModule, std::move(inDetail));
  };
  // RTLD_NOW: a module with an unresolved symbol fails here, not half way through.
  void* handle = dlopen(inModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    return error ? CFailure(CFailureKind::system, 0, "", error) : refused("cannot be loaded");
  }
  // The module stays loaded even when refused: what it started (threads, handlers)
  // may outlive a failed call.
  void* symbol = dlsym(handle, PKL_WINDOW_MODULE_ENTRY);
  if (!symbol) {
    return refused(std::string("no ") + PKL_WINDOW_MODULE_ENTRY);
  }
  PKLWindowModuleEntry entry = nullptr;
  // dlsym returns an object pointer, and C++ does not guarantee a cast from that to a function
  // pointer, so the bytes are copied instead.
  std::memcpy(&entry, &symbol, sizeof entry);
  const PKLWindowModule* table = entry();
  if (!table) {
    return refused(std::string(PKL_WINDOW_MODULE_ENTRY) + " gave no table");
  }
  // Checked before the copy below, because the version decides how many bytes of the table may be
  // read.
  if (table->version < PKL_WINDOW_MODULE_OLDEST_VERSION ||
      table->version > PKL_WINDOW_MODULE_VERSION) {
    return refused("window module version " + std::to_string(table->version) +
                   ", the launcher takes version " + std::to_string(PKL_WINDOW_MODULE_VERSION));
  }
  // An older table is the beginning of this one: only that much of it is read.
  PKLWindowModule module{};
  // A full copy from an older table could read past its end. Stopping at runQuestion leaves that
  // field null from the initialiser above.
  std::memcpy(&module, table,
              table->version == PKL_WINDOW_MODULE_VERSION ? sizeof module
                                                          : offsetof(PKLWindowModule, runQuestion));
  // Tested before openSystem, so a module with gaps never gets to open a window system. A table
  // lacking both setTitle and redraw is refused with setTitle, the earlier one.
  if (const char* missing = MissingOperation(module)) {
    return refused(std::string("the window module has no ") + missing);
  }
  // The module gets null, not an empty string, for a detail the owner lacks. The pointers borrow
  // from inOwner, so they hold only as long as its strings do.
  auto text = [](const std::string& inText) { return inText.empty() ? nullptr : inText.c_str(); };
  const PKLWindowModuleApplication application = {
      .identifier = text(inOwner.identifier),
      .name = text(inOwner.name),
      .iconPath = text(inOwner.iconPath),
  };
  PKLWindowModuleSystem* system = module.openSystem(ioArgc, ioArgv, &application);
  if (!system) {
    return refused("no window system (the display could not be opened)");
  }
  return std::unique_ptr<PKLWindowSystem>(std::make_unique<PKLModuleWindowSystem>(module, system));
}

}  // namespace

std::unique_ptr<PKLWindowSystem> PKLLoadWindowSystem(const std::string& inBundlePath,
                                                     const PKLWindowOwner& inOwner, int* ioArgc,
                                                     char*** ioArgv, std::string& outNotice) {
  return PKLLoadWindowSystemModule(
      [&]() -> CResult<std::string> { return PKLBundleLayout(inBundlePath).windowModule(); },
      inOwner, ioArgc, ioArgv, outNotice);
}

namespace {

// What PKL_UI and the display variables decide: the console (true), or a module to try.
bool ConsoleChosen(std::string& outNotice) {
  // Starts empty because callers read an empty notice as nothing to report, and LoadModule writes
  // it only on failure.
  outNotice.clear();
  const char* ui = std::getenv("PKL_UI");
  std::string mode = ui && *ui ? ui : "auto";
  if (mode != "auto" && mode != "gtk" && mode != "console") {
    outNotice = "PKL_UI=" + mode + " is not auto, gtk or console; taking auto";
    mode = "auto";
  }
  if (mode == "console") return true;
  bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  if (!display) {
    // Only an explicit gtk is told about the missing display; auto falls back silently. With
    // PKL_UI=qt and no display, mode is auto by now, so the earlier notice about the unknown value
    // survives and the console is chosen.
    if (mode == "gtk")
      outNotice = "PKL_UI=gtk but no display (DISPLAY, WAYLAND_DISPLAY); windows on the console";
    return true;
  }
  return false;
}

// The module's window system, or the console one with outNotice saying why.
std::unique_ptr<PKLWindowSystem> LoadModule(const PKLWindowModuleSource& inModule,
                                            const PKLWindowOwner& inOwner, int* ioArgc,
                                            char*** ioArgv, std::string& outNotice) {
  CResult<std::string> module = Set("PKL_WINDOW_MODULE")
                                    ? CResult<std::string>(std::getenv("PKL_WINDOW_MODULE"))
                                    : inModule();
  if (!module) {
    outNotice = "windows on the console: " + module.failure().Line();
    return std::make_unique<PKLConsoleWindowSystem>();
  }
  CResult<std::unique_ptr<PKLWindowSystem>> system = Load(*module, inOwner, ioArgc, ioArgv);
  if (system) return std::move(*system);
  outNotice = "windows on the console: " + system.failure().Line();
  return std::make_unique<PKLConsoleWindowSystem>();
}

// Loads the module on first need; main thread, like every first need.
class OnDemandWindowSystem : public PKLWindowSystem {
 public:
  OnDemandWindowSystem(PKLWindowModuleSource inModule, PKLWindowOwnerSource inOwner, int* ioArgc,
                       char*** ioArgv, PKLWindowNotice inNotice)
      : m_Module(std::move(inModule)),
        m_Owner(std::move(inOwner)),
        m_Argc(ioArgc),
        m_Argv(ioArgv),
        m_Notice(std::move(inNotice)) {}

  bool showsWindows() const override { return loaded().showsWindows(); }
  // Answers without loading: until a module has been tried a window is still possible, so this is
  // true; afterwards the loaded system decides. showsWindows, in contrast, forces the load.
  bool mayShowWindows() const override { return !m_System || m_System->showsWindows(); }
  std::unique_ptr<PKLProgressWindow> createProgressWindow() override {
    return loaded().createProgressWindow();
  }
  void runModalForWindow(PKLProgressWindow& inWindow) override {
    loaded().runModalForWindow(inWindow);
  }
  void abortModal() override {
    // A modal loop is started here only through loaded(), so without a system there is none to
    // end. Loading at this point would also break the main-thread rule, since abortModal may be
    // called from any thread.
    if (m_System) m_System->abortModal();
  }
  std::optional<CFailure> performOnMainThread(std::function<void()> inTask,
                                              bool inWaitUntilDone) override {
    if (m_System) return m_System->performOnMainThread(std::move(inTask), inWaitUntilDone);
    // With no system there is no event loop to queue on, so the task runs in the calling thread
    // and is finished on return, whatever inWaitUntilDone says.
    inTask();
    return std::nullopt;
  }
  void runCriticalAlert(const std::string& inMessage, const std::string& inButton,
                        const std::string& inInformativeText) override {
    loaded().runCriticalAlert(inMessage, inButton, inInformativeText);
  }
  std::optional<std::size_t> runQuestion(const std::string& inMessage,
                                         const std::string& inInformativeText,
                                         const std::vector<std::string>& inButtons,
                                         std::size_t inDefault) override {
    return loaded().runQuestion(inMessage, inInformativeText, inButtons, inDefault);
  }

 private:
  PKLWindowSystem& loaded() const {
    // LoadModule gives a console system on failure, so a module that failed is not tried again.
    // m_Owner is called only here, which spares a launch without windows the owner's lookups.
    if (!m_System) {
      std::string notice;
      m_System = LoadModule(m_Module, m_Owner(), m_Argc, m_Argv, notice);
      if (!notice.empty()) m_Notice(notice);
    }
    return *m_System;
  }

  // The sources are held by value, but whatever their functions captured by reference must outlive
  // this object.
  PKLWindowModuleSource m_Module;
  PKLWindowOwnerSource m_Owner;
  int* m_Argc;
  char*** m_Argv;
  PKLWindowNotice m_Notice;
  mutable std::unique_ptr<PKLWindowSystem> m_System;
};

}  // namespace

std::unique_ptr<PKLWindowSystem> PKLLoadWindowSystemModule(const PKLWindowModuleSource& inModule,
                                                           const PKLWindowOwner& inOwner,
                                                           int* ioArgc, char*** ioArgv,
                                                           std::string& outNotice) {
  if (ConsoleChosen(outNotice)) return std::make_unique<PKLConsoleWindowSystem>();
  return LoadModule(inModule, inOwner, ioArgc, ioArgv, outNotice);
}

std::unique_ptr<PKLWindowSystem> PKLWindowSystemOnDemand(const PKLWindowModuleSource& inModule,
                                                         const PKLWindowOwnerSource& inOwner,
                                                         int* ioArgc, char*** ioArgv,
                                                         const PKLWindowNotice& inNotice) {
  std::string notice;
  const bool console = ConsoleChosen(notice);
  // Reported now, apart from any load failure: an unknown PKL_UI value is told at creation, and a
  // module that fails later brings its own notice through m_Notice.
  if (!notice.empty()) inNotice(notice);
  if (console) return std::make_unique<PKLConsoleWindowSystem>();
  return std::make_unique<OnDemandWindowSystem>(inModule, inOwner, ioArgc, ioArgv, inNotice);
}

}  // namespace veltomark_pkl
