// The payload worker and the progress window controller: the three reports through
// the main thread while the modal loop runs, the decoded archive deleted, and the
// modal loop ended in every case.
#include <gtest/gtest.h>

#include <thread>

#include "PKLCore/Linux/Classes/PKLProgressWindowController.h"
#include "PKLCore/Linux/Classes/PKLUnpackStep.h"
#include "PKLPlatform/Application/PKLApplication.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Process/PKLMainThreadQueue.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Records what the controller does to its window, and whether the modal loop ran.
struct Record {
  std::vector<std::string> calls;
  // True only while runUntilAborted runs on the main thread. A value set at another moment is
  // recorded with an extra prefix and so no longer matches Expected.
  bool inModal = false;
  // Nothing resets this, so one look after the run covers each window call made during it.
  bool offMainThread = false;
};

class RecordingWindow : public PKLProgressWindow {
 public:
  RecordingWindow(Record& inRecord, PKLMainThreadQueue& inQueue)
      : m_Record(inRecord), m_Queue(inQueue) {}
  void center() override { note("center"); }
  void setTitle(const std::string& inTitle) override { note("title " + inTitle); }
  void setMinValue(double inValue) override { note("min " + std::to_string(int(inValue))); }
  void setMaxValue(double inValue) override { note("max " + std::to_string(int(inValue))); }
  void setIndeterminate(bool inValue) override { note(inValue ? "indeterminate" : "determinate"); }
  void setUsesThreadedAnimation(bool inValue) override {
    note(inValue ? "threaded" : "unthreaded");
  }
  // The cast to int gives short text: 10.0 becomes "value 10" inside the loop and "outside the
  // loop: value 10" before or after it. std::to_string on the double itself would give
  // "10.000000".
  void setDoubleValue(double inValue) override {
    note(std::string(m_Record.inModal ? "" : "outside the loop: ") + "value " +
         std::to_string(int(inValue)));
  }
  void setNeedsDisplay(bool) override { note("display"); }
  void close() override { note("close"); }

 private:
  void note(const std::string& inCall) {
    if (!m_Queue.isMainThread()) m_Record.offMainThread = true;
    m_Record.calls.push_back(inCall);
  }
  Record& m_Record;
  PKLMainThreadQueue& m_Queue;
};

class RecordingWindowSystem : public PKLWindowSystem {
 public:
  explicit RecordingWindowSystem(Record& inRecord) : m_Record(inRecord) {}
  bool showsWindows() const override { return false; }
  std::unique_ptr<PKLProgressWindow> createProgressWindow() override {
    return std::make_unique<RecordingWindow>(m_Record, m_Queue);
  }
  void runModalForWindow(PKLProgressWindow&) override {
    m_Record.inModal = true;
    m_Queue.runUntilAborted();
    m_Record.inModal = false;
  }
  void abortModal() override { m_Queue.abort(); }
  std::optional<CFailure> performOnMainThread(std::function<void()> inTask, bool inWait) override {
    m_Queue.perform(std::move(inTask), inWait);
    return std::nullopt;
  }
  void runCriticalAlert(const std::string&, const std::string&, const std::string&) override {}

 private:
  Record& m_Record;
  PKLMainThreadQueue m_Queue;
};

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    pkltest::MakeDirs(m_Dir / "stage/Data");
    pkltest::MakeDirs(m_W);
    pkltest::MakeDirs(m_Dir / "Bundle.app/Contents/Resources");
    pkltest::WriteFile(m_Dir / "stage/Data/tool", "#!/bin/sh\n", 0755);
    pkltest::RunOptions options;
    options.cwd = m_Dir / "stage";
    ASSERT_EQ(pkltest::Run({"/bin/tar", "-czf", m_Dir / "Data.tar.gz", "Data"}, options).status, 0);
    CPKLUtil::Fake(m_Dir / "Data.tar.gz", m_Payload);
  }

  // Runs the worker as the launch sequence does: a controller (if asked for),
  // a detached thread, the modal loop on this thread.
  PKLPayloadOutcome run(bool inWithController = true) {
    RecordingWindowSystem system(m_Record);
    PKLSignalRelay relay;
    PKLApplication application({}, system, relay);
    std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(m_Dir / "Bundle.app");
    auto controller = std::make_shared<PKLProgressWindowController>(system);
    EXPECT_TRUE(controller->init());
    controller->progressIndicator().setIndeterminate(false);
    controller->setTitle("Unpacking");
    auto task = std::make_shared<PKLPayloadTask>();
    task->Bundle = bundle.get();
    task->TemporaryFolderPath = m_W;
    if (inWithController) task->ProgressController = controller;
    std::thread worker([&application, task] { PKLExtractPayload(*task, application); });
    system.runModalForWindow(controller->window());
    worker.join();
    controller->close();
    return task->outcome.load();
  }

  pkltest::TempDir m_Dir;
  std::string m_W = m_Dir / "W";
  std::string m_Payload = m_Dir / "Bundle.app/Contents/Resources/Data.datx";
  Record m_Record;
};

const std::vector<std::string> kSetUp = {"center",   "min 0",       "max 100",
                                         "threaded", "determinate", "title Unpacking"};

// With reports the list has 13 entries: 6 of set-up, 3 values each followed by "display", and
// "close". Without them it has 7.
std::vector<std::string> Expected(bool inReports) {
  std::vector<std::string> calls = kSetUp;
  if (inReports)
    for (const char* value : {"value 10", "value 40", "value 100"}) {
      calls.push_back(value);
      calls.push_back("display");
    }
  calls.push_back("close");
  return calls;
}

TEST_F(Worker, ReportsThreeValuesInTheLoopAndUnpacks) {
  EXPECT_EQ(run(), PKLPayloadOutcome::unpacked);
  EXPECT_EQ(m_Record.calls, Expected(true));
  EXPECT_FALSE(m_Record.offMainThread);
  // The whole tree is compared, so this also fails if the decoded archive is still lying beside
  // the unpacked files.
  EXPECT_EQ(pkltest::ListTree(m_W), (std::vector<std::string>{"Data/", "Data/tool"}));
}

TEST_F(Worker, MissingPayloadStillReportsAndEnds) {
  ASSERT_EQ(unlink(m_Payload.c_str()), 0);
  EXPECT_EQ(run(), PKLPayloadOutcome::absent);
  EXPECT_EQ(m_Record.calls, Expected(true));
  EXPECT_EQ(pkltest::ListTree(m_W), std::vector<std::string>{});
}

TEST_F(Worker, WithoutControllerNoReportsButTheSameWork) {
  EXPECT_EQ(run(false), PKLPayloadOutcome::unpacked);
  EXPECT_EQ(m_Record.calls, Expected(false));
  EXPECT_EQ(pkltest::ListTree(m_W), (std::vector<std::string>{"Data/", "Data/tool"}));
}

TEST_F(Worker, DamagedPayloadIsAFailureAndLeavesNoDecodedArchive) {
  std::string archive = pkltest::ReadFile(m_Payload);
  // Only the last 20 bytes go. The payload is still there but incomplete, which has to be told
  // apart from a missing one: failed, not absent.
  pkltest::WriteFile(m_Payload, archive.substr(0, archive.size() - 20));
  EXPECT_EQ(run(), PKLPayloadOutcome::failed);
  EXPECT_EQ(m_Record.calls, Expected(true));
  EXPECT_FALSE(pkltest::Exists(m_W + "/Data.dat"));
}

}  // namespace
