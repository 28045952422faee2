// Chooses the window system. PKL_UI is "auto" (the default), "gtk" or "console".
// The window module (<bundle>/Contents/PlugIns/pklgtk.so, or $PKL_WINDOW_MODULE) is
// loaded only when a display is present (DISPLAY or WAYLAND_DISPLAY) and PKL_UI
// allows it. It is bound whole when it loads: every symbol it needs, then its table
// (PKLWindowSystemModule.h), which must be of this launcher's version and have every
// operation. A module that is missing, does not load, lacks its entry point, is of
// another version, lacks an operation or opens no window system leaves the console
// form. Main thread, once, before any window is made (or, on demand, when the first is).
// The module stays loaded for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PKLPlatform/Windows/PKLWindowSystem.h"
#include "PKLStandard/Common/CResult.h"

namespace veltomark_pkl {

// The application the windows belong to; an empty member leaves the window system's
// default.
struct PKLWindowOwner {
  std::string identifier;  // the program class and application id: the bundle identifier
  std::string name;        // beside the progress window's title, and on alerts
  std::string iconPath;    // an image file for the windows' icon
};

// Never null. outNotice is empty, or one line (without a new line) telling why the
// windows are on the console although windows were asked for or possible.
std::unique_ptr<PKLWindowSystem> PKLLoadWindowSystem(const std::string& inBundlePath,
                                                     const PKLWindowOwner& inOwner, int* ioArgc,
                                                     char*** ioArgv, std::string& outNotice);

// The same with the module's file given by inModule, asked only when a module is to
// be loaded: the path, or the failure that there is none (told in the notice).
using PKLWindowModuleSource = std::function<CResult<std::string>()>;
std::unique_ptr<PKLWindowSystem> PKLLoadWindowSystemModule(const PKLWindowModuleSource& inModule,
                                                           const PKLWindowOwner& inOwner,
                                                           int* ioArgc, char*** ioArgv,
                                                           std::string& outNotice);

// The same choice, with the module loaded only when it is first needed: when the first
// progress window or alert is made, a modal loop is run or the system is asked whether
// it shows windows; a launch that shows nothing never loads it. What PKL_UI and the
// display variables decide is decided here; inOwner is asked and inNotice told (a
// notice as outNotice above, never an empty one) when the module is loaded. Before
// that, abortModal does nothing and performOnMainThread runs its task at once. ioArgc
// and ioArgv must stay valid until then.
using PKLWindowOwnerSource = std::function<PKLWindowOwner()>;
using PKLWindowNotice = std::function<void(const std::string& inNotice)>;
std::unique_ptr<PKLWindowSystem> PKLWindowSystemOnDemand(const PKLWindowModuleSource& inModule,
                                                         const PKLWindowOwnerSource& inOwner,
                                                         int* ioArgc, char*** ioArgv,
                                                         const PKLWindowNotice& inNotice);

}  // namespace veltomark_pkl
