// The console window system: the modal loop with calls onto the main thread, aborts
// from other threads, the progress line on a terminal and alerts as text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PKLPlatform/Console/PKLConsoleProgressWindow.h"
#include "PKLPlatform/Console/PKLConsoleWindowSystem.h"

using namespace veltomark_pkl;

namespace {

// Exercises the console window system and its progress line, with pipes or a pseudo-terminal
// catching the text. Worker threads post calls and aborts while the main thread sits in the modal
// loop. A worker's waiting call returns once a loop has served it, so the main thread must run the
// loop before it joins the worker. The helper reads until the descriptor has been quiet for 100
// ms, because the writing end is still open and a plain read would block instead of reporting the
// end.
std::string Drain(int inFd) {
  std::string text;
  char buffer[4096];
  pollfd fd = {inFd, POLLIN, 0};
  while (poll(&fd, 1, 100) > 0) {
    ssize_t n = read(inFd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(ConsoleWindowSystem, WaitingCallsRunOnTheMainThreadInOrder) {
  PKLConsoleWindowSystem system;
  auto window = system.createProgressWindow();
  const std::thread::id mainThread = std::this_thread::get_id();
  // Needs no lock: the worker looks at it only after its waiting call has returned, when the main
  // thread has finished the push.
  std::vector<int> seen;
  std::atomic<bool> allOnMain{true};
  std::thread worker([&] {
    for (int value : {10, 40, 100}) {
      system.performOnMainThread(
          [&, value] {
            if (std::this_thread::get_id() != mainThread) allOnMain = false;
            seen.push_back(value);
          },
          true);
      // Waiting means done: the value is there when the call returns.
      if (seen.empty() || seen.back() != value) allOnMain = false;
    }
    // Ends the loop below; without it the main thread would never reach the join.
    system.abortModal();
  });
  system.runModalForWindow(*window);
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{10, 40, 100}));
  EXPECT_TRUE(allOnMain);
}

TEST(ConsoleWindowSystem, RequestsWaitForTheModalLoop) {
  PKLConsoleWindowSystem system;
  auto window = system.createProgressWindow();
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    system.performOnMainThread([&] { ran = true; }, true);
    system.abortModal();
  });
  // Gives the worker time to post its call. A sleeping main thread serves nothing, so the flag
  // must still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ran);  // served only while a modal loop runs
  // Has to come before the join: the worker is blocked in its waiting call until this loop serves
  // it.
  system.runModalForWindow(*window);
  worker.join();
  EXPECT_TRUE(ran);
}

TEST(ConsoleWindowSystem, AbortBeforeTheLoopEndsItAtOnce) {
  PKLConsoleWindowSystem system;
  auto window = system.createProgressWindow();
  system.abortModal();
  system.runModalForWindow(*window);  // returns at once
  // The abort is used up: the next loop runs until its own abort.
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    system.abortModal();
  });
  auto start = std::chrono::steady_clock::now();
  system.runModalForWindow(*window);
  aborter.join();
  // The bound is below the aborter's 50 ms because its sleep may begin before the start time is
  // taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(ConsoleWindowSystem, CallsWithoutWaitingAndFromTheMainThread) {
  PKLConsoleWindowSystem system;
  auto window = system.createProgressWindow();
  int order = 0, first = 0, second = 0;
  system.performOnMainThread([&] { first = ++order; }, false);  // queued
  system.performOnMainThread([&] { second = ++order; }, true);  // on the main thread: now
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
  system.abortModal();
  // Posted without waiting, so the thread can be joined before a loop runs. Its task queues behind
  // the first call, so the second loop raises the counter to 2 before it meets the abort.
  std::thread([&] { system.performOnMainThread([&] { system.abortModal(); }, false); }).join();
  system.runModalForWindow(*window);  // ends at the earlier abort; the queue stays
  system.runModalForWindow(*window);  // serves the queued call, then its abort
  EXPECT_EQ(first, 2);
}

TEST(ConsoleWindowSystem, AlertIsText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PKLConsoleWindowSystem system(fds[1]);
  EXPECT_FALSE(system.showsWindows());
  // Empty details add no line, and the button's title is not printed.
  system.runCriticalAlert("The folder could not be made.", "OK", "");
  system.runCriticalAlert("Message", "OK", "Details");
  // Reading after writing in one thread works because these few bytes fit in the pipe's buffer.
  EXPECT_EQ(Drain(fds[0]), "The folder could not be made.\nMessage\nDetails\n");
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleProgressWindow, NothingWhenNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PKLConsoleProgressWindow window(fds[1]);
  window.setTitle("Unpacking");
  window.setIndeterminate(false);
  window.show();
  window.setDoubleValue(40);
  window.setNeedsDisplay(true);
  window.close();
  // Not even the newline that close writes on a terminal may appear in a pipe.
  EXPECT_EQ(Drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleProgressWindow, OneLineRedrawnOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after the master has been granted and unlocked.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  // The window sees a terminal here, and what it writes is read back from the master. O_NOCTTY
  // keeps it from becoming the test's controlling terminal.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    PKLConsoleProgressWindow window(slave);
    window.setMinValue(0);
    window.setMaxValue(100);
    window.setIndeterminate(false);
    window.setTitle("Unpacking");
    EXPECT_EQ(Drain(master), "");  // not shown yet
    // Showing draws at once, which accounts for the 0% line before a value is set.
    window.show();
    for (double value : {10.0, 40.0, 100.0}) {
      window.setDoubleValue(value);
      window.setNeedsDisplay(true);
    }
    window.close();
    // A second close adds nothing: the expected text has a single line end.
    window.close();
  }
  // Each redraw returns to the first column and erases the line. The bar has 20 cells of 5% each,
  // so 10% fills 2, 40% fills 8 and 100% all 20.
  std::string text = Drain(master);
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(text,
            "\r\033[KUnpacking [--------------------]   0%"
            "\r\033[KUnpacking [##------------------]  10%"
            "\r\033[KUnpacking [########------------]  40%"
            "\r\033[KUnpacking [####################] 100%\r\n");
  close(slave);
  close(master);
}

TEST(ConsoleProgressWindow, LineFitsTheTerminal) {
  // The line is only composed, not written, so no real descriptor is needed.
  PKLConsoleProgressWindow window(-1);
  window.setIndeterminate(false);
  window.setTitle("展開中");
  window.setDoubleValue(50);
  EXPECT_EQ(window.line(200), "展開中 [##########----------]  50%");
  // The cut counts columns, not bytes: 6 for the title, 1 for the space and 3 for the start of the
  // bar make 10.
  EXPECT_EQ(window.line(10), "展開中 [##");  // 3 wide characters take 6 columns
  // Without a known extent the bar and the percentage go, and only the title remains.
  window.setIndeterminate(true);
  EXPECT_EQ(window.line(200), "展開中");
}

}  // namespace
