// How pklpack tells what stopped a command: the failure as the place that failed made
// it (CFailure.h), carried unchanged to main, which writes it as the one line on stderr.
// PKLPackFailureLine is the one place that turns a failure into pklpack's text (that
// line, and the warnings that name a failure). Main thread.
#pragma once

#include <string>
#include <utility>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// What stopped a command: the failure and, when it stopped the reading or unpacking of
// one of the bundle's archives, that archive's label (PKLBundleArchive), which the line
// names first.
struct PKLPackFailure {
  // A failure of the command's own, told by its Line.
  PKLPackFailure(CFailure inFailure) : failure(std::move(inFailure)) {}
  PKLPackFailure(std::string inArchive, CFailure inFailure)
      : failure(std::move(inFailure)), archive(std::move(inArchive)) {}

  CFailure failure;
  std::string archive;
};

// The line pklpack writes after "pklpack: ": "<archive>: " and the failure described as
// the archive's ("damaged: ...", "the disk is full (no room left in ...)"), or the
// failure's Line.
std::string PKLPackFailureLine(const PKLPackFailure& inFailure);

// What was given (an option, an operand, a file's content) cannot be used: the line is
// inDetail, after "inContext: " when a context is given.
CFailure PKLPackBadInput(std::string inDetail);
CFailure PKLPackBadInput(std::string inContext, std::string inDetail);

// inFailure met while inDoing ("cannot create a folder in /x"): its line follows
// inDoing and ": ".
CFailure PKLPackFailureWhile(const std::string& inDoing, CFailure inFailure);

}  // namespace veltomark_pkl
