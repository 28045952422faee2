// Why an archive could not be read or unpacked: the errno that stopped it and the
// file or folder it concerns, kept from the place it happened to the place that tells
// the user. Any thread.
#pragma once

#include <string>

namespace veltomark_pkl {

struct CUnpackFailure {
  // ENOSPC or EDQUOT: the disk is full (what: the destination folder); EACCES, EPERM
  // or EROFS: permission refused (what: the file or folder refused); EBADMSG: the
  // archive is damaged or holds a refused entry (what: the archive, detail: what was
  // wrong); ENODEV: the archive is not a regular file; ECANCELED: stopped on request;
  // any other errno as the system gave it. 0 while nothing failed.
  int error = 0;
  std::string what;
  std::string detail;

  // Records the first failure only: later ones are mostly its consequences.
  void Set(int inError, const std::string& inWhat, const std::string& inDetail = "");
  bool IsSet() const { return error != 0; }
  bool IsDiskFull() const;
  bool IsPermission() const;
  bool IsDamage() const;

  // One line for a person: "the disk is full (no room left in W)", "A is damaged:
  // detail", "permission denied: P", "A is not a regular file", or "P: strerror".
  // When what is inSubject, which the caller's own line names already, it is left
  // out: "damaged: detail", "permission denied", "not a regular file".
  std::string Describe(const std::string& inSubject = "") const;
};

}  // namespace veltomark_pkl
