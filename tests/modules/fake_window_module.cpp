// Window modules for the loader's tests: one that works, one that finds no display,
// one without the entry point and one that cannot be loaded at all.
#include "PKLPlatform/PKLWindowSystem.h"

namespace {

class FakeWindowSystem : public veltomark_pkl::PKLWindowSystem {
 public:
  explicit FakeWindowSystem(int inArgc) : m_Argc(inArgc) {}
  // The two names let a test see whether the argument count reached the module: a count of 0 or a
  // null argc gives the second one.
  const char* name() const override { return m_Argc > 0 ? "fake" : "fake without arguments"; }
  bool showsWindows() const override { return true; }
  std::unique_ptr<veltomark_pkl::PKLProgressWindow> createProgressWindow() override {
    return nullptr;
  }
  void runModalForWindow(veltomark_pkl::PKLProgressWindow&) override {}
  void abortModal() override {}
  // Runs the task at once on the caller's thread, so the wait flag makes no difference and an
  // exception from the task goes straight to the caller.
  void performOnMainThread(std::function<void()> inTask, bool) override { inTask(); }
  void runCriticalAlert(const std::string&, const std::string&, const std::string&) override {}

 private:
  int m_Argc;
};

}  // namespace

#if defined(PKLTEST_MODULE_WORKS)
extern "C" veltomark_pkl::PKLWindowSystem* PKLCreateWindowSystem(int* argc, char***) {
  return new FakeWindowSystem(argc ? *argc : 0);
}
#elif defined(PKLTEST_MODULE_NO_DISPLAY)
extern "C" veltomark_pkl::PKLWindowSystem* PKLCreateWindowSystem(int*, char***) {
  return nullptr;
}
#elif defined(PKLTEST_MODULE_NO_ENTRY)
extern "C" veltomark_pkl::PKLWindowSystem* SomethingElse(int*, char***) {
  return nullptr;
}
#elif defined(PKLTEST_MODULE_UNRESOLVED)
extern "C" int pkltest_symbol_nobody_defines();
extern "C" veltomark_pkl::PKLWindowSystem* PKLCreateWindowSystem(int*, char***) {
  // The call leaves a reference to a symbol the module does not define, so loading fails when
  // symbols are bound at load time.
  return pkltest_symbol_nobody_defines() ? new FakeWindowSystem(1) : nullptr;
}
#endif
