// Why something failed: what kind of failure it is, the errno that stopped it, the
// file, folder or thing it concerns and what was wrong, made at the place that fails
// and carried unchanged to the place that tells the user (which alone turns a kind
// into an exit status or a message). Any thread.
#pragma once

#include <string>

namespace veltomark_pkl {

// What failed, as the one who tells the user tells the cases apart.
enum class CFailureKind {
  none,
  system,           // a call failed, or an archive could not be read or unpacked
  otherInstance,    // another process runs the same bundle identifier
  untrusted,        // the user's trusted-keys policy refuses the bundle
  systemMismatch,   // this machine cannot run the payload's programs
  noRoom,           // no temporary place has the room for the payload
  noWorkingFolder,  // no usable temporary place, or the working folder cannot be made
  infoArchive,      // the information archive could not be unpacked or was altered
  payloadArchive,   // the payload archive could not be unpacked or was altered
  noProgram,        // nothing in the bundle to start
  cannotStart,      // the program could not be started
  interrupted,      // a relayed signal stopped the launch (error: the signal's number)
  badInput,         // what was given (an option, an operand, a file) cannot be used; no call
                    // failed (detail says why)
};

struct CFailure {
  // ENOSPC or EDQUOT: the disk is full (context: the destination folder); EACCES,
  // EPERM or EROFS: permission refused (context: the file or folder refused); EBADMSG:
  // damaged or a refused entry (context: the archive, detail: what was wrong);
  // ENODEV: not a regular file; ECANCELED: stopped on request; any other errno as the
  // system gave it. 0 for a failure no call made (detail says what), and while
  // nothing failed.
  CFailureKind kind = CFailureKind::none;
  int error = 0;
  std::string context;
  std::string detail;

  CFailure() = default;
  CFailure(CFailureKind inKind, int inError, std::string inContext, std::string inDetail = "");

  // Records the first failure only, as a system failure (EIO when inError is 0): later
  // ones are mostly its consequences.
  void Set(int inError, const std::string& inContext, const std::string& inDetail = "");
  bool IsSet() const { return kind != CFailureKind::none; }
  bool IsDiskFull() const;
  bool IsPermission() const;
  bool IsDamage() const;

  // One line for a person: "the disk is full (no room left in C)", "C is damaged:
  // detail", "permission denied: C", "C is not a regular file", "C: strerror: detail",
  // or, with no errno, "C: detail" (the detail alone without a context). When the
  // context is inSubject, which the caller's own line names already, it is left out:
  // "damaged: detail", "permission denied", "not a regular file".
  std::string Describe(const std::string& inSubject = "") const;

  // The plain forms: what went wrong (detail, else the system's text for the errno),
  // and "context: " before it (the reason alone without a context).
  std::string Reason() const;
  std::string Line() const;
};

// The same kind of failure with another kind: what a step that called another's
// interface knows of the failure's place in the whole.
CFailure CFailureAs(CFailureKind inKind, CFailure inFailure);

// The system failure of the call that just failed, from errno read at the time of this
// call (EIO when it is 0).
CFailure CSystemFailure(std::string inContext, std::string inDetail = "");

}  // namespace veltomark_pkl
