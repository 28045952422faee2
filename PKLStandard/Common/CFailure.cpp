#include "PKLStandard/Common/CFailure.h"

#include <cerrno>
#include <cstring>

namespace veltomark_pkl {

CFailure::CFailure(CFailureKind inKind, int inError, std::string inContext, std::string inDetail)
    : kind(inKind), error(inError), context(std::move(inContext)), detail(std::move(inDetail)) {}

void CFailure::Set(int inError, const std::string& inContext, const std::string& inDetail) {
  if (IsSet()) return;
  kind = CFailureKind::system;
  error = inError != 0 ? inError : EIO;
  context = inContext;
  detail = inDetail;
}

bool CFailure::IsDiskFull() const {
  return error == ENOSPC || error == EDQUOT;
}

bool CFailure::IsPermission() const {
  return error == EACCES || error == EPERM || error == EROFS;
}

bool CFailure::IsDamage() const {
  return error == EBADMSG;
}

std::string CFailure::Describe(const std::string& inSubject) const {
  const std::string more = detail.empty() ? "" : ": " + detail;
  const bool named = !inSubject.empty() && context == inSubject;
  if (error == 0) return named || context.empty() ? detail : context + more;
  if (IsDiskFull()) return "the disk is full (no room left in " + context + ")" + more;
  if (IsPermission()) return "permission denied" + (named ? "" : ": " + context) + more;
  if (IsDamage()) return (named ? "damaged" : context + " is damaged") + more;
  if (error == ENODEV) return (named ? "" : context + " is ") + "not a regular file";
  if (error == ECANCELED) return "stopped";
  return (named ? "" : context + ": ") + std::strerror(error) + more;
}

std::string CFailure::Reason() const {
  return !detail.empty() || error == 0 ? detail : std::strerror(error);
}

std::string CFailure::Line() const {
  return context.empty() ? Reason() : context + ": " + Reason();
}

CFailure CFailureAs(CFailureKind inKind, CFailure inFailure) {
  inFailure.kind = inKind;
  return inFailure;
}

CFailure CSystemFailure(std::string inContext, std::string inDetail) {
  const int error = errno;
  return CFailure(CFailureKind::system, error != 0 ? error : EIO, std::move(inContext),
                  std::move(inDetail));
}

}  // namespace veltomark_pkl
