/*
 * Holds a shell script that writes down what it was started with, and the parser that turns those
 * lines back into a record. WriteProbe puts the script in place as an executable, and
 * ReadProbeRecord reads the file it leaves.
 */
#include "tests/support/Probe.h"

#include "tests/support/TestSupport.h"

namespace pkltest {

const char* ProbeScript() {
  // The raw string needs its own delimiter because the script contains a parenthesis followed by a
  // quote, as after pwd. The trap is set before the record appears, so a test that has seen the
  // record can send SIGTERM at once. Using exec for sleep keeps the recorded process id valid.
  return R"probe(#!/bin/sh
out=${PROBE_OUT:?}
if [ -n "$PROBE_TRAP" ]; then trap 'echo TERM > "$out.signal"; exit 42' TERM; fi
{
  printf 'argv0=%s\n' "$0"
  printf 'argc=%s\n' "$#"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'bundle=%s\n' "${PKL_BUNDLE_PATH-(unset)}"
  printf 'mark=%s\n' "${PROBE_MARK-(unset)}"
  printf 'pwd=%s\n' "$(pwd)"
  printf 'pid=%s\n' "$$"
} > "$out.part" && mv "$out.part" "$out"
if [ -n "$PROBE_SLEEP" ]; then exec sleep "$PROBE_SLEEP"; fi
if [ -n "$PROBE_RELEASE" ]; then
  while [ ! -e "$PROBE_RELEASE" ]; do sleep 0.05; done
fi
exit "${PROBE_EXIT:-0}"
)probe";
}

void WriteProbe(const std::string& inPath) {
  WriteFile(inPath, ProbeScript(), 0755);
}

ProbeRecord ReadProbeRecord(const std::string& inPath) {
  ProbeRecord record;
  std::string text = ReadFile(inPath);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Only the first equals sign splits the line, so "arg=a=b" gives the argument "a=b".
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      // A newline inside an argument continues the previous argument.
      if (!record.args.empty()) record.args.back() += "\n" + line;
      continue;
    }
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "argv0") record.argv0 = value;
    if (key == "argc") record.argc = std::stoi(value);
    if (key == "arg") record.args.push_back(value);
    if (key == "bundle") record.bundle = value;
    if (key == "mark") record.mark = value;
    if (key == "pwd") record.pwd = value;
    if (key == "pid") record.pid = static_cast<pid_t>(std::stol(value));
  }
  return record;
}

}  // namespace pkltest
