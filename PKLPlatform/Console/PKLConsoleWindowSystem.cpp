#include "PKLPlatform/Console/PKLConsoleWindowSystem.h"

#include "PKLPlatform/Console/PKLConsoleProgressWindow.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

PKLConsoleWindowSystem::PKLConsoleWindowSystem(int inErrorFd) : m_ErrorFd(inErrorFd) {}

std::unique_ptr<PKLProgressWindow> PKLConsoleWindowSystem::createProgressWindow() {
  return std::make_unique<PKLConsoleProgressWindow>(m_ErrorFd);
}

void PKLConsoleWindowSystem::runModalForWindow(PKLProgressWindow& inWindow) {
  if (auto* console = dynamic_cast<PKLConsoleProgressWindow*>(&inWindow)) console->show();
  m_Queue.runUntilAborted();
}

void PKLConsoleWindowSystem::abortModal() {
  m_Queue.abort();
}

std::optional<CFailure> PKLConsoleWindowSystem::performOnMainThread(std::function<void()> inTask,
                                                                    bool inWaitUntilDone) {
  m_Queue.perform(std::move(inTask), inWaitUntilDone);
  return std::nullopt;
}

void PKLConsoleWindowSystem::runCriticalAlert(const std::string& inMessage, const std::string&,
                                              const std::string& inInformativeText) {
  std::string text = inMessage + "\n";
  if (!inInformativeText.empty()) text += inInformativeText + "\n";
  WriteAll(m_ErrorFd, text);
}

}  // namespace veltomark_pkl
