// A pseudo-terminal for a program that a test runs on a terminal (the device goes to
// RunOptions::terminal), as a user's terminal window would hold it.
#pragma once

#include <string>

namespace pkltest {

class PseudoTerminal {
 public:
  PseudoTerminal();  // ok() tells whether the system gave one
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return m_Master >= 0; }
  // The program's side, for RunOptions::terminal.
  const std::string& device() const { return m_Device; }
  // Types inText, as keys pressed on the terminal.
  bool Type(const std::string& inText);
  // Reads what the program side shows until it holds inText (true) or inSeconds pass,
  // as a terminal window reads all along: the line discipline throws away what is still
  // unread when a typed Ctrl-C interrupts. ReadToEnd gives it too.
  bool ReadUntil(const std::string& inText, int inSeconds = 30);
  // What the program side shows until every program holding it has closed it.
  std::string ReadToEnd();

 private:
  int m_Master = -1;
  std::string m_Device;
  std::string m_Shown;  // what ReadUntil has read so far
};

}  // namespace pkltest
