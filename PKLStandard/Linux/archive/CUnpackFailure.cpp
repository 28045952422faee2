/*
 * Carries the first error of an unpacking run to the place that words it. Set fills the fields
 * once, and Describe tests the error classes in turn before falling back to the system's own text.
 */
#include "PKLStandard/Linux/archive/CUnpackFailure.h"

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

void CUnpackFailure::Set(int inError, const std::string& inWhat, const std::string& inDetail) {
  if (IsSet()) return;
  // A failure reported without an errno would leave IsSet false, so 0 is stored as EIO.
  error = inError != 0 ? inError : EIO;
  what = inWhat;
  detail = inDetail;
}

bool CUnpackFailure::IsDiskFull() const {
  return error == ENOSPC || error == EDQUOT;
}

bool CUnpackFailure::IsPermission() const {
  return error == EACCES || error == EPERM || error == EROFS;
}

bool CUnpackFailure::IsDamage() const {
  return error == EBADMSG;
}

std::string CUnpackFailure::Describe(const std::string& inSubject) const {
  const std::string more = detail.empty() ? "" : ": " + detail;
  // The disk-full line ignores this and names the folder even when it equals inSubject.
  const bool named = !inSubject.empty() && what == inSubject;
  if (IsDiskFull()) return "the disk is full (no room left in " + what + ")" + more;
  if (IsPermission()) return "permission denied" + (named ? "" : ": " + what) + more;
  if (IsDamage()) return (named ? "damaged" : what + " is damaged") + more;
  if (error == ENODEV) return (named ? "" : what + " is ") + "not a regular file";
  if (error == ECANCELED) return "stopped";
  return (named ? "" : what + ": ") + std::strerror(error) + more;
}

}  // namespace veltomark_pkl
