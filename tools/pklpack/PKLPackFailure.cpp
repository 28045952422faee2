/*
 * Builds the failures that commands hand up and turns one into its printed text, led by the
 * archive's label when it has one.
 */
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

std::string PKLPackFailureLine(const PKLPackFailure& inFailure) {
  if (inFailure.archive.empty()) return inFailure.failure.Line();
  return inFailure.archive + ": " + inFailure.failure.Describe(inFailure.archive);
}

CFailure PKLPackBadInput(std::string inDetail) {
  return CFailure(CFailureKind::badInput, 0, "", std::move(inDetail));
}

CFailure PKLPackBadInput(std::string inContext, std::string inDetail) {
  return CFailure(CFailureKind::badInput, 0, std::move(inContext), std::move(inDetail));
}

CFailure PKLPackFailureWhile(const std::string& inDoing, CFailure inFailure) {
  // An empty context becomes inDoing alone, so no stray ": " is left at its end.
  inFailure.context = inFailure.context.empty() ? inDoing : inDoing + ": " + inFailure.context;
  return inFailure;
}

}  // namespace veltomark_pkl
