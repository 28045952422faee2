// The probe: a payload program for the tests that open bundles, which records what
// it received, and the reader of its record.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pkltest {

// A payload program that records what it received into the file $PROBE_OUT (written
// whole, then renamed, so that the file appears complete): its path, its arguments,
// PKL_BUNDLE_PATH, PROBE_MARK, its folder and its process id. Then, with PROBE_SLEEP
// it becomes `sleep`; with PROBE_RELEASE it waits for that file to appear; with
// PROBE_TRAP it answers SIGTERM by writing $PROBE_OUT.signal and exiting 42. It exits
// with $PROBE_EXIT (0 by default).
const char* ProbeScript();
void WriteProbe(const std::string& inPath);

// The probe's record: every line "key=value"; "arg" repeats.
struct ProbeRecord {
  std::string argv0, bundle, mark, pwd;
  int argc = -1;
  pid_t pid = 0;
  std::vector<std::string> args;
};

ProbeRecord ReadProbeRecord(const std::string& inPath);

}  // namespace pkltest
