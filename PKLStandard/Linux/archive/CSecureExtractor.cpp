/*
 * Drives the unpacking of one opened archive in a single loop: Run() reads a header, lets the
 * screen accept, skip or refuse the entry, and gives accepted ones to the writer, which takes the
 * data from the same reader before the next header is read. A refused entry only spoils the final
 * result, whereas a reader error, a failed write or a cancellation ends the loop. After the last
 * entry the writer must be closed, because queued files and folder modes are settled only there.
 */
#include "PKLStandard/Linux/archive/CSecureExtractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PKLStandard/Linux/archive/CEntryScreen.h"
#include "PKLStandard/Linux/archive/CSecureWriter.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CUsableCores.h"

namespace veltomark_pkl {

namespace {

// Threads that write small files beside the reading one. Four halved the time to
// create 7,700 files here; more gained nothing.
unsigned WriterThreads() {
  // One core gives 0, so that the calling thread writes everything; 2 cores give 2 threads and 8
  // give 4.
  unsigned cores = UsableCores();
  return cores < 2 ? 0 : std::min(cores, 4u);
}

}  // namespace

CSecureExtractor::CSecureExtractor(const std::string& inDestination, const std::string& inTopLevel,
                                   const std::atomic<bool>* inCancel)
    : m_Destination(inDestination), m_TopLevel(inTopLevel), m_Cancel(inCancel) {}

bool CSecureExtractor::Cancelled() const {
  // Relaxed order is enough, as the flag is only polled and no other data is read on the strength
  // of it.
  return m_Cancel && m_Cancel->load(std::memory_order_relaxed);
}

int CSecureExtractor::OpenDestination() {
  if (!MakeFolders(m_Destination)) return -1;
  return open(m_Destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool CSecureExtractor::Run(CArchiveInput& inInput, CFailure& outFailure) {
  archive* reader = inInput.Reader();
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(reader, &entry);
  // Nothing is made before the input proves to be an archive (an empty file is not).
  if (rc < ARCHIVE_WARN || (rc == ARCHIVE_EOF && archive_format(reader) == ARCHIVE_FORMAT_EMPTY)) {
    inInput.RecordReaderFailure(outFailure);
    return false;
  }
  if (Cancelled()) {
    outFailure.Set(ECANCELED, m_Destination);
    return false;
  }
  CUniqueFd root(OpenDestination());
  if (!root.IsValid()) {
    outFailure.Set(errno, m_Destination);
    return false;
  }

  CEntryScreen screen(m_TopLevel);
  CSecureWriter writer(root.Get(), geteuid() == 0, WriterThreads());
  // A file-system error of the writer: a full disk concerns the destination, a
  // refused permission the entry; any other refusal is the archive's doing.
  auto writerFailure = [&](const std::string& inName, bool inFailed) {
    CFailure reason;
    reason.error = writer.Error();
    if (reason.IsDiskFull())
      outFailure.Set(reason.error, m_Destination);
    else if (reason.IsPermission() || (inFailed && reason.error != 0))
      outFailure.Set(reason.error, inName.empty()
                                       ? m_Destination
                                       : PKLPathByAppendingComponent(m_Destination, inName));
    else if (inFailed)
      inInput.RecordReaderFailure(outFailure);
    else
      outFailure.Set(EBADMSG, inInput.Label(), "entry refused: " + inName);
  };
  bool complete = true;
  // The first header was read above, so the step reads the next one, also after a continue. An
  // archive with a format but no entries skips the loop and can still succeed.
  for (; rc != ARCHIVE_EOF; rc = archive_read_next_header(reader, &entry)) {
    if (Cancelled()) {
      outFailure.Set(ECANCELED, m_Destination);
      return false;
    }
    if (rc < ARCHIVE_WARN) {
      inInput.RecordReaderFailure(outFailure);
      return false;
    }
    CEntryScreen::CDecision decision = screen.Screen(entry, inInput.Label(), outFailure);
    if (decision.verdict == CEntryScreen::CVerdict::Skip) continue;
    if (decision.verdict == CEntryScreen::CVerdict::Refuse) {
      complete = false;
      continue;
    }
    // Mode 0755 becomes 0555 here, before the writer takes its metadata from the entry. A new
    // folder can still be filled, since it gets this mode only at Close().
    if (m_ReadOnly) archive_entry_set_perm(entry, archive_entry_perm(entry) & ~0222);
    switch (writer.Write(reader, entry, decision.name, decision.target, m_Cancel)) {
      case CSecureWriter::CResult::Written:
        break;
      case CSecureWriter::CResult::Refused:
        writerFailure(decision.name, false);
        complete = false;
        break;
      case CSecureWriter::CResult::Failed:
        // Closing first lets an error from the pool reach writer.Error() before the reason is
        // chosen. The flag is looked at again because a cancelled write also returns Failed.
        writer.Close();
        if (Cancelled())
          outFailure.Set(ECANCELED, m_Destination);
        else
          writerFailure(decision.name, true);
        return false;
    }
  }
  CSecureWriter::CResult closed = writer.Close();
  if (closed != CSecureWriter::CResult::Written) {
    writerFailure("", closed == CSecureWriter::CResult::Failed);
    return false;
  }
  return complete;
}

}  // namespace veltomark_pkl
