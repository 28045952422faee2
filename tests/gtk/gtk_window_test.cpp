// The GTK window module loaded and driven as the launcher does it (through the loader
// and the C++ window interface over the module's C table), on a private X server;
// what it shows is checked from outside (xdotool, screen captures) and through GTK's
// own widget tree.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PKLPlatform/Application/PKLWindowSystemLoader.h"
#include "tests/gtk/GtkTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// One X server and one window system per test process: GTK opens its display once.
class GtkEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. If a tool is missing it stops here with s_Missing set and
  // s_System still null, and the fixture then skips each test.
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (pkltest::FindProgram(tool).empty()) {
        s_Missing = std::string(tool) + " is not installed";
        return;
      }
    }
    // The server has to be up before the loader runs, because its display name goes into DISPLAY
    // and GTK connects to whatever DISPLAY names at that moment.
    m_Server = std::make_unique<pkltest::XvfbServer>();
    setenv("DISPLAY", m_Server->display().c_str(), 1);
    // With the Wayland variable gone and the backend fixed to x11, GTK cannot open a window in the
    // desktop session of whoever runs the tests.
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on a test server
    setenv("PKL_UI", "gtk", 1);
    setenv("PKL_WINDOW_MODULE", (pkltest::LibDir() + "/pklgtk.so").c_str(), 1);
    // The loader receives pointers to argc and argv, so they and the name are static and stay
    // valid after SetUp returns. The array ends in a null pointer like the one main gets.
    static int argc = 1;
    static char name[] = "gtk_window_test";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    std::string notice;
    s_System = PKLLoadWindowSystem("/nonexistent/Test.app", {}, &argc, &argv, notice);
    ASSERT_EQ(notice, "");
    ASSERT_TRUE(s_System->showsWindows());
  }
  // The window system goes first, while its server still runs: a GTK process that loses its X
  // connection is ended by the X error handling. After a skipped SetUp both pointers are null and
  // the resets do nothing.
  void TearDown() override {
    s_System.reset();
    m_Server.reset();
  }

  static std::unique_ptr<PKLWindowSystem> s_System;
  static std::string s_Missing;  // why the window tests cannot run, if they cannot

 private:
  std::unique_ptr<pkltest::XvfbServer> m_Server;
};
std::unique_ptr<PKLWindowSystem> GtkEnvironment::s_System;
std::string GtkEnvironment::s_Missing;
// Registering in a namespace-scope initialiser puts the environment in place before the tests run,
// without a main of its own. GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] auto* const g_Environment =
    ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Dereferences without a check, so it may be called only once the fixture has let the test
// through.
PKLWindowSystem& System() {
  return *GtkEnvironment::s_System;
}

// Walks the tree depth first and appends inWidget itself as well as its descendants; subclasses of
// inType match too. The widgets in out are borrowed, so only the list GTK allocated is freed here.
void FindWidgets(GtkWidget* inWidget, GType inType, std::vector<GtkWidget*>& out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(inWidget, inType)) out.push_back(inWidget);
  if (GTK_IS_CONTAINER(inWidget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(inWidget));
    for (GList* child = children; child; child = child->next)
      FindWidgets(GTK_WIDGET(child->data), inType, out);
    g_list_free(children);
  }
}

// The toplevel GTK knows by this title. Main thread.
GtkWindow* Toplevel(const std::string& inTitle) {
  // A toplevel without a title gives null and is passed over. If two share the title, the later
  // one in the list wins; the pointer returned is borrowed.
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title && inTitle == title) found = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return found;
}

// Null unless the window exists and holds exactly one progress bar, so a second bar counts as a
// failure rather than being picked from at random.
GtkProgressBar* BarOf(const std::string& inTitle) {
  std::vector<GtkWidget*> bars;
  if (GtkWindow* window = Toplevel(inTitle))
    FindWidgets(GTK_WIDGET(window), GTK_TYPE_PROGRESS_BAR, bars);
  return bars.size() == 1 ? GTK_PROGRESS_BAR(bars.front()) : nullptr;
}

// Runs the worker's part while the main thread runs the window's modal loop.
void RunModalWithWorker(PKLProgressWindow& inWindow, const std::function<void()>& inWork) {
  // The abort comes after inWork has returned, so the loop keeps serving main-thread calls for as
  // long as the work needs them. Should the worker finish before the loop starts, the abort still
  // ends that loop.
  std::thread worker([&] {
    inWork();
    System().abortModal();
  });
  System().runModalForWindow(inWindow);
  // Joining here lets inWork capture the caller's locals by reference and lets the caller read its
  // results without locks.
  worker.join();
}

// The range of 0 to 100 is what the tests rely on when they expect a fraction of value / 100.
std::unique_ptr<PKLProgressWindow> MakeWindow(const std::string& inTitle) {
  auto window = System().createProgressWindow();
  window->center();
  window->setMinValue(0.0);
  window->setMaxValue(100.0);
  window->setUsesThreadedAnimation(true);
  window->setIndeterminate(false);
  window->setTitle(inTitle);
  return window;
}

class GtkTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so System() is not reached with a null
  // s_System.
  void SetUp() override {
    if (!GtkEnvironment::s_Missing.empty()) GTEST_SKIP() << GtkEnvironment::s_Missing;
  }
};
using GtkProgressWindow = GtkTest;
using GtkModalLoop = GtkTest;
using GtkMainThread = GtkTest;
using GtkCriticalAlert = GtkTest;

TEST_F(GtkProgressWindow, ShowsTheTitleAndExactlyEachReportedValueThenGoesAway) {
  const std::string title = "Unpacking the payload";
  auto window = MakeWindow(title);
  // The defaults are values no successful look can leave behind: a fraction of -1 means the bar
  // was not found, and 0 pixels that there was no single window to capture.
  struct Step {
    double value;
    double fraction = -1;
    size_t windowsFound = 0;
    int accentPixels = 0;
  };
  std::vector<Step> steps = {{10}, {40}, {100}};
  std::string windowId;

  // Each look from outside happens inside the main-thread task, right after the
  // call: the main thread is blocked then, so only what the call itself drew is seen.
  RunModalWithWorker(*window, [&] {
    for (Step& step : steps) {
      // Waiting for each task keeps the steps apart, so that a capture belongs to its own value
      // and not to a later one.
      System().performOnMainThread(
          [&] {
            window->setDoubleValue(step.value);
            window->setNeedsDisplay(true);
            if (GtkProgressBar* bar = BarOf(title))
              step.fraction = gtk_progress_bar_get_fraction(bar);
            auto ids = pkltest::FindWindows(title);
            step.windowsFound = ids.size();
            if (ids.size() == 1) {
              windowId = ids.front();
              step.accentPixels = pkltest::CaptureWindow(windowId).AccentPixels();
            }
          },
          true);
    }
  });

  for (const Step& step : steps) {
    SCOPED_TRACE("value " + std::to_string(step.value));
    EXPECT_DOUBLE_EQ(step.fraction, step.value / 100.0);
    EXPECT_EQ(step.windowsFound, 1u);
  }
  // The bar on the screen grows with the values: 4 times from 10 to 40, 2.5 to 100.
  ASSERT_GT(steps[0].accentPixels, 0);
  // Ratios keep the check free of the bar's width in pixels: 30 pixels at 10 would become 120 at
  // 40 and 300 at 100, giving 4.0 and 2.5. The tolerances leave room for edges and rounding.
  double first = steps[1].accentPixels / double(steps[0].accentPixels);
  double second = steps[2].accentPixels / double(steps[1].accentPixels);
  EXPECT_NEAR(first, 4.0, 1.0) << steps[0].accentPixels << " " << steps[1].accentPixels;
  EXPECT_NEAR(second, 2.5, 0.4) << steps[1].accentPixels << " " << steps[2].accentPixels;

  pkltest::Geometry screen = pkltest::WindowGeometry("root");
  pkltest::Geometry placed = pkltest::WindowGeometry(windowId);
  // Compares middles with 2 pixels of slack: a window 400 wide at x 440 has its middle at 640,
  // that of a screen 1280 wide.
  EXPECT_NEAR(placed.x + placed.width / 2, screen.width / 2, 2) << "not centred";
  EXPECT_NEAR(placed.y + placed.height / 2, screen.height / 2, 2) << "not centred";

  // The main thread now blocks, as in the launcher's pause: the window stays on the
  // screen, drawn full.
  ASSERT_FALSE(windowId.empty());
  EXPECT_EQ(pkltest::CaptureWindow(windowId).AccentPixels(), steps[2].accentPixels);

  window->close();
  // No loop runs at this point, so close() itself has to get the window off the screen.
  EXPECT_TRUE(pkltest::FindWindows(title, false).empty()) << "still there right after close()";
  window->close();  // a second close is harmless
}

TEST_F(GtkProgressWindow, AnIndeterminateBarMovesOnItsOwnUntilValuesComeBack) {
  const std::string title = "Indeterminate";
  auto window = MakeWindow(title);
  std::vector<uint8_t> first, later;
  int movingPixels = 0;
  double fraction = -1;
  RunModalWithWorker(*window, [&] {
    System().performOnMainThread([&] { window->setIndeterminate(true); }, true);
    auto id = pkltest::FindWindows(title);
    // A failed ASSERT leaves only this lambda; RunModalWithWorker still aborts the loop, and the
    // test goes on to the expectations below.
    ASSERT_EQ(id.size(), 1u);
    // The worker sleeps, not the main thread, so the modal loop is free to animate the bar between
    // the two captures.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pkltest::Capture capture = pkltest::CaptureWindow(id.front());
    first = capture.rgb;
    movingPixels = capture.AccentPixels();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    later = pkltest::CaptureWindow(id.front()).rgb;
    System().performOnMainThread(
        [&] {
          window->setIndeterminate(false);
          window->setDoubleValue(50);
          fraction = gtk_progress_bar_get_fraction(BarOf(title));
        },
        true);
  });
  EXPECT_GT(movingPixels, 0);
  EXPECT_NE(first, later) << "the bar did not move";
  EXPECT_DOUBLE_EQ(fraction, 0.5);
  window->close();
}

TEST_F(GtkProgressWindow, RequestsToCloseAreIgnored) {
  const std::string title = "Close requests";
  auto window = MakeWindow(title);
  bool deletable = true;
  RunModalWithWorker(*window, [&] {
    System().performOnMainThread(
        [&] {
          gtk_window_close(Toplevel(title));  // as the window manager asks
          // deletable starts out true, so the expectation below fails if this task never ran.
          deletable = gtk_window_get_deletable(Toplevel(title));
        },
        true);
  });
  EXPECT_FALSE(deletable) << "the window offers a close button";
  EXPECT_EQ(pkltest::FindWindows(title).size(), 1u) << "the launcher decides, not the window";
  window->close();
}

TEST_F(GtkModalLoop, AnAbortBeforeTheLoopEndsTheNextLoopAtOnceAndOnlyThatOne) {
  auto window = MakeWindow("Early abort");
  // The join makes sure the abort has been made before the loop starts. If it were forgotten
  // instead of kept, the next line would never return.
  std::thread([] { System().abortModal(); }).join();
  System().runModalForWindow(*window);  // returns at once

  // The early abort is used up: the next loop runs until its own abort, serving the
  // worker's waiting call first.
  std::atomic<bool> served{false};
  RunModalWithWorker(*window, [&] { System().performOnMainThread([&] { served = true; }, true); });
  EXPECT_TRUE(served);
  window->close();
}

TEST_F(GtkMainThread, CallsRunOnTheMainThreadInOrderAndWaitingCallsPassErrorsBack) {
  auto window = MakeWindow("Main thread calls");
  // The test body runs on the thread that runs the modal loop, so this is the id each task should
  // see.
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnMain = true;
  bool errorPassedBack = false;
  RunModalWithWorker(*window, [&] {
    for (int i = 0; i < 5; ++i) {
      System().performOnMainThread(
          [&, i] {
            allOnMain &= std::this_thread::get_id() == mainThread;
            order.push_back(i);
          },
          false);
    }
    // Being queued last and waited for, this call also shows that the five before it have run, if
    // order is kept.
    System().performOnMainThread([&] { order.push_back(5); }, true);
    try {
      System().performOnMainThread([] { throw std::runtime_error("from the task"); }, true);
    } catch (const std::runtime_error& e) {
      errorPassedBack = std::string(e.what()) == "from the task";
    }
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(allOnMain);
  EXPECT_TRUE(errorPassedBack);

  // No modal loop is running now, so a waiting call that was merely queued would block forever; it
  // has to run in place.
  bool ranInline = false;
  System().performOnMainThread([&] { ranInline = true; }, true);  // on the main thread
  EXPECT_TRUE(ranInline);
  window->close();
}

TEST_F(GtkCriticalAlert, ShowsTheTextsAndIsDismissedByEnterEscapeOrAClick) {
  const std::string alertTitle = g_get_application_name();
  for (std::string how : {"Return", "Escape", "click"}) {
    SCOPED_TRACE(how);
    std::string message, button;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // The user's part needs its own thread, started first, because runCriticalAlert holds the main
    // thread until the alert is dismissed. Its calls to the main thread are served while the alert
    // is up.
    std::thread user([&] {
      auto id = pkltest::WaitForWindow(alertTitle);
      ASSERT_TRUE(id);
      System().performOnMainThread(
          [&] {
            GtkWindow* dialog = Toplevel(alertTitle);
            gchar* text = nullptr;
            // g_object_get hands back a copy of the text, which is why it is freed below; the null
            // pointer ends the list of properties.
            g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
            message = text ? text : "";
            g_free(text);
            std::vector<GtkWidget*> buttons;
            FindWidgets(GTK_WIDGET(dialog), GTK_TYPE_BUTTON, buttons);
            // Joining the labels checks their number as well: a second button would turn "OK" into
            // a longer string.
            for (GtkWidget* b : buttons) button += gtk_button_get_label(GTK_BUTTON(b));
          },
          true);
      if (how == "click") {
        pkltest::Capture capture = pkltest::CaptureWindow(*id);
        // Clicks in the middle, 15 pixels above the lower edge, counted from the window's own
        // corner: 200, 135 in a window of 400 by 150.
        pkltest::Run({pkltest::FindProgram("xdotool"), "mousemove", "--window", *id,
                      std::to_string(capture.width / 2), std::to_string(capture.height - 15),
                      "click", "1"});
      } else {
        pkltest::PressKey(how);
      }
    });
    System().runCriticalAlert("The working folder cannot be made.", "OK", "");
    user.join();
    EXPECT_EQ(message, "The working folder cannot be made.");
    EXPECT_EQ(type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(button, "OK");
    // The alert must be gone before the next pass, which looks for its window by the same title.
    EXPECT_TRUE(pkltest::FindWindows(alertTitle).empty());
  }
}

}  // namespace
