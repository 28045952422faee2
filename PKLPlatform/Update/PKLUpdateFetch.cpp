#include "PKLPlatform/Update/PKLUpdateFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "PKLPlatform/Update/PKLBlockIndex.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

// Ranges per request and bytes per request: a server takes a few dozen ranges in one
// request, and a request cut short by a kill loses at most this much.
constexpr std::size_t RANGES_PER_REQUEST = 32;
constexpr std::uint64_t BYTES_PER_REQUEST = 4 << 20;
// Pieces a little apart are fetched as one range: the bytes between cost less than
// another range's head in a multipart answer.
constexpr std::uint64_t GAP_FILLED = 256;
// The assembling pass copies, and its hashing reads, runs of at most this many bytes.
constexpr std::uint64_t RUN_LENGTH = 4 << 20;

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

CFailure Lie(const std::string& inContext, const std::string& inWhy) {
  return CFailure(CFailureKind::system, EBADMSG, inContext, inWhy);
}

bool ReadAt(int inFd, std::uint64_t inOffset, std::size_t inLength,
            std::vector<unsigned char>& outBytes) {
  outBytes.resize(inLength);
  errno = 0;
  return CFileRange(inFd, inOffset, inLength).ReadExactly(outBytes.data(), inLength, 0);
}

CUniqueFd OpenPart(const std::string& inPath, bool& outExisted) {
  struct stat st;
  outExisted = lstat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return CUniqueFd(open(inPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Fetches inRanges of inUrl into inFd in requests of a bounded size; true when the
// server sent the whole file instead (then all of it is in inFd).
CResult<bool> FetchInto(PKLHttpClient& ioClient, const std::string& inUrl, std::uint64_t inSize,
                        const Ranges& inRanges, int inFd,
                        const std::function<void(std::uint64_t)>& inArrived) {
  std::optional<CFailure> writeFailure;
  PKLHttpClient::Sink sink = [&](std::uint64_t inOffset, const unsigned char* inData,
                                 std::size_t inLength) {
    if (!WriteAllAt(inFd, inData, inLength, static_cast<off_t>(inOffset))) {
      writeFailure = CSystemFailure("cannot write the part file");
      return false;
    }
    if (inArrived) inArrived(inLength);
    return true;
  };
  for (std::size_t first = 0; first < inRanges.size();) {
    Ranges batch;
    std::uint64_t bytes = 0;
    while (first < inRanges.size() && batch.size() < RANGES_PER_REQUEST &&
           (batch.empty() || bytes + inRanges[first].second <= BYTES_PER_REQUEST)) {
      bytes += inRanges[first].second;
      batch.push_back(inRanges[first++]);
    }
    CResult<bool> whole = ioClient.GetRanges(inUrl, inSize, batch, sink);
    if (!whole) return writeFailure ? *writeFailure : whole.failure();
    if (*whole) return true;
  }
  return false;
}

// Where each piece of the new file comes from.
enum class Origin : std::uint8_t {
  held,     // the part file holds it, from an earlier run (checked)
  fetched,  // fetched now into the part file, to be checked
  local,    // to be copied from an installed file
};

struct Placed {
  Origin origin = Origin::fetched;
  std::size_t source = 0;
  std::uint64_t sourceOffset = 0;
};

Ranges Merge(const std::vector<PKLPiece>& inPieces, const std::vector<Placed>& inPlaced) {
  Ranges ranges;
  for (std::size_t i = 0; i < inPieces.size(); ++i) {
    if (inPlaced[i].origin != Origin::fetched) continue;
    const PKLPiece& piece = inPieces[i];
    if (!ranges.empty() &&
        ranges.back().first + ranges.back().second + GAP_FILLED >= piece.offset) {
      ranges.back().second = piece.offset + piece.length - ranges.back().first;
    } else {
      ranges.push_back({piece.offset, piece.length});
    }
  }
  return ranges;
}

// The pieces of the installed files: by hash, where each lies, and the runs of them
// that make up each section.
struct LocalPieces {
  std::vector<CUniqueFd> files;
  std::map<PKLPieceHash, std::pair<std::size_t, std::uint64_t>> pieces;
  std::map<PKLPieceHash, std::vector<PKLPiece>> sections;
};

std::optional<CFailure> CutLocal(const std::vector<std::string>& inPaths, LocalPieces& outLocal) {
  for (const std::string& path : inPaths) {
    CUniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CResult<std::vector<PKLPiece>> pieces =
        PKLCutPieces(fd.Get(), static_cast<std::uint64_t>(st.st_size), path);
    if (!pieces) return pieces.failure();
    for (const PKLPiece& piece : *pieces)
      outLocal.pieces.emplace(piece.hash, std::make_pair(outLocal.files.size(), piece.offset));
    std::size_t first = 0;
    for (const PKLIndexSection& section : PKLGroupSections(*pieces)) {
      outLocal.sections.emplace(
          section.hash,
          std::vector<PKLPiece>(pieces->begin() + first, pieces->begin() + first + section.count));
      first += section.count;
    }
    outLocal.files.push_back(std::move(fd));
  }
  return std::nullopt;
}

// The part file's bytes hashed in the file's order as they come into place, on a thread
// of its own (on the caller's, at the end, where none can be started).
class HashBehind {
 public:
  HashBehind(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces, int inPart)
      : m_Plan(inPlan), m_Pieces(inPieces), m_Part(inPart) {
    m_Started = CTryStartThread(m_Thread, [this] { Run(); });
  }
  ~HashBehind() {
    {
      std::lock_guard lock(m_Mutex);
      m_Abandoned = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
  }

  // The pieces before inCount are in the part file.
  void Reached(std::size_t inCount) {
    {
      std::lock_guard lock(m_Mutex);
      m_Reached = inCount;
    }
    m_Changed.notify_all();
  }

  // Once every piece is in place: whether the file has the feed's SHA-256.
  std::optional<CFailure> Finish() {
    if (m_Started) {
      std::unique_lock lock(m_Mutex);
      m_Changed.wait(lock, [&] { return m_Hashed == m_Pieces.size() || m_Failure; });
    } else {
      m_Failure = Hash(0, m_Pieces.size());
    }
    if (m_Failure) return m_Failure;
    if (m_Sha.Finish() != m_Plan.sha256)
      return Lie(m_Plan.fileUrl, "the SHA-256 does not match the feed");
    return std::nullopt;
  }

 private:
  void Run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
      m_Changed.wait(lock, [&] { return m_Reached > m_Hashed || m_Abandoned; });
      if (m_Abandoned) return;
      const std::size_t from = m_Hashed, to = m_Reached;
      lock.unlock();
      std::optional<CFailure> failure = Hash(from, to);
      lock.lock();
      m_Hashed = to;
      m_Failure = std::move(failure);
      m_Changed.notify_all();
      if (m_Failure || m_Hashed == m_Pieces.size()) return;
    }
  }

  // Hashes the pieces [inFrom, inTo), read in runs.
  std::optional<CFailure> Hash(std::size_t inFrom, std::size_t inTo) {
    for (std::size_t first = inFrom; first < inTo;) {
      std::size_t end = first + 1;
      std::uint64_t length = m_Pieces[first].length;
      while (end < inTo && length + m_Pieces[end].length <= RUN_LENGTH)
        length += m_Pieces[end++].length;
      const std::uint64_t offset = m_Pieces[first].offset;
      if (!ReadAt(m_Part, offset, static_cast<std::size_t>(length), m_Buffer))
        return CSystemFailure("cannot read " + m_Plan.partFile);
      m_Sha.Update(m_Buffer.data(), m_Buffer.size());
      first = end;
    }
    return std::nullopt;
  }

  const PKLFetchPlan& m_Plan;
  const std::vector<PKLPiece>& m_Pieces;
  int m_Part;
  CSha256 m_Sha;
  std::vector<unsigned char> m_Buffer;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::size_t m_Reached = 0;
  std::size_t m_Hashed = 0;
  std::optional<CFailure> m_Failure;
  bool m_Abandoned = false;
  bool m_Started = false;
  std::thread m_Thread;
};

// A run of pieces of one origin that lie one after the other in their file too.
struct Run {
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint64_t length = 0;
  bool copied = false;
};

std::vector<Run> RunsOf(const std::vector<PKLPiece>& inPieces,
                        const std::vector<Placed>& inPlaced) {
  std::vector<Run> runs;
  for (std::size_t first = 0; first < inPieces.size();) {
    const Placed& head = inPlaced[first];
    Run run{first, first + 1, inPieces[first].length, head.origin == Origin::local};
    while (run.end < inPieces.size() &&
           (!run.copied || run.length + inPieces[run.end].length <= RUN_LENGTH)) {
      const Placed& next = inPlaced[run.end];
      if ((next.origin == Origin::local) != run.copied ||
          (run.copied &&
           (next.source != head.source || next.sourceOffset != head.sourceOffset + run.length)))
        break;
      run.length += inPieces[run.end++].length;
    }
    runs.push_back(run);
    first = run.end;
  }
  return runs;
}

// Puts the runs [inFirst, inEnd) in place: each run taken from an installed file copied
// into the part file, each fetched piece checked against the index. inDone follows each
// run with the pieces now in place and the bytes copied.
std::optional<CFailure> Place(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces,
                              const std::vector<Placed>& inPlaced, const LocalPieces& inLocal,
                              int inPart, const std::vector<Run>& inRuns, std::size_t inFirst,
                              std::size_t inEnd,
                              const std::function<void(std::size_t, std::uint64_t)>& inDone) {
  std::vector<unsigned char> bytes;
  for (std::size_t r = inFirst; r < inEnd; ++r) {
    const Run& run = inRuns[r];
    if (run.copied) {
      const Placed& head = inPlaced[run.first];
      if (!ReadAt(inLocal.files[head.source].Get(), head.sourceOffset,
                  static_cast<std::size_t>(run.length), bytes))
        return CSystemFailure(inPlan.sources[head.source]);
      if (!WriteAllAt(inPart, bytes.data(), bytes.size(),
                      static_cast<off_t>(inPieces[run.first].offset)))
        return CSystemFailure("cannot write " + inPlan.partFile);
    } else {
      // What was served must be what the index promised.
      for (std::size_t i = run.first; i < run.end; ++i) {
        if (inPlaced[i].origin != Origin::fetched) continue;
        if (!ReadAt(inPart, inPieces[i].offset, inPieces[i].length, bytes))
          return CSystemFailure("cannot read " + inPlan.partFile);
        if (PKLPieceHashOf(bytes.data(), bytes.size()) != inPieces[i].hash)
          return Lie(inPlan.indexUrl, "the block index does not match " + inPlan.fileUrl);
      }
    }
    inDone(run.end, run.copied ? run.length : 0);
  }
  return std::nullopt;
}

// The pass that puts every piece in place, the hashing following behind in the file's
// order. The later half of the bytes to copy is copied on a thread of its own (where one
// can be started), since one thread alone does not copy as fast as the page cache takes.
std::optional<CFailure> Assemble(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces,
                                 const std::vector<Placed>& inPlaced, const LocalPieces& inLocal,
                                 int inPart, PKLFetchProgress& ioProgress,
                                 const std::function<void()>& inReport) {
  HashBehind sha(inPlan, inPieces, inPart);
  const std::vector<Run> runs = RunsOf(inPieces, inPlaced);
  std::uint64_t toCopy = 0;
  for (const Run& run : runs) toCopy += run.copied ? run.length : 0;
  std::size_t half = 0;
  for (std::uint64_t copied = 0; half < runs.size() && copied < toCopy / 2; ++half)
    copied += runs[half].copied ? runs[half].length : 0;

  std::optional<CFailure> laterFailure;
  std::uint64_t laterCopied = 0;
  std::thread later;
  const bool split =
      toCopy >= 2 * RUN_LENGTH && CTryStartThread(later, [&] {
        laterFailure = Place(inPlan, inPieces, inPlaced, inLocal, inPart, runs, half, runs.size(),
                             [&](std::size_t, std::uint64_t inCopied) { laterCopied += inCopied; });
      });
  auto done = [&](std::size_t inCount, std::uint64_t inCopied) {
    sha.Reached(inCount);
    ioProgress.reused += inCopied;
    if (inCopied) inReport();
  };
  std::optional<CFailure> failure =
      Place(inPlan, inPieces, inPlaced, inLocal, inPart, runs, 0, split ? half : runs.size(), done);
  if (later.joinable()) later.join();
  if (failure) return failure;
  if (laterFailure) return laterFailure;
  if (split) done(inPieces.size(), laterCopied);
  if (inPlan.written) inPlan.written();
  return sha.Finish();
}

}  // namespace

std::optional<CFailure> PKLFetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                                        PKLFetchProgress& outProgress) {
  outProgress = {};
  outProgress.total = inPlan.fileSize;
  auto report = [&] {
    if (inPlan.progress) inPlan.progress(outProgress);
  };

  // The head of the block index, from an earlier run or fetched, as the feed says it is.
  bool indexExisted = false;
  CUniqueFd index = OpenPart(inPlan.partIndex, indexExisted);
  if (!index.IsValid()) return CSystemFailure("cannot make " + inPlan.partIndex);
  std::vector<unsigned char> buffer;
  auto headMatches = [&] {
    if (!ReadAt(index.Get(), 0, static_cast<std::size_t>(inPlan.indexHeadLength), buffer))
      return false;
    CSha256 sha;
    sha.Update(buffer.data(), buffer.size());
    return sha.Finish() == inPlan.indexHeadSha256;
  };
  bool wholeIndex = false;
  if (!indexExisted || !headMatches()) {
    CResult<bool> whole = FetchInto(ioClient, inPlan.indexUrl, 0, {{0, inPlan.indexHeadLength}},
                                    index.Get(), nullptr);
    if (!whole) return whole.failure();
    wholeIndex = *whole;
    if (!headMatches()) return Lie(inPlan.indexUrl, "the block index does not match the feed");
  }
  CResult<PKLBlockIndexHead> head = PKLDecodeIndexHead(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()),
      inPlan.indexUrl);
  if (!head) return head.failure();
  if (head->fileSize != inPlan.fileSize || head->length() != inPlan.indexHeadLength)
    return Lie(inPlan.indexUrl, "the block index is not the one the feed names");

  LocalPieces local;
  if (std::optional<CFailure> failure = CutLocal(inPlan.sources, local)) return failure;

  // The sections: made from the installed files, left by an earlier run, or fetched.
  std::uint64_t indexSize = head->length();
  for (const PKLIndexSection& section : head->sections) indexSize += section.indexLength();
  std::vector<std::optional<std::vector<PKLPiece>>> sectionPieces(head->sections.size());
  auto sectionFrom = [&](std::size_t inAt) -> bool {
    const PKLIndexSection& section = head->sections[inAt];
    if (!ReadAt(index.Get(), section.indexOffset, static_cast<std::size_t>(section.indexLength()),
                buffer))
      return false;
    sectionPieces[inAt] = PKLDecodeSection(
        section, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()),
        inPlan.fileSize);
    return sectionPieces[inAt].has_value();
  };
  Ranges missingSections;
  for (std::size_t i = 0; i < head->sections.size(); ++i) {
    const PKLIndexSection& section = head->sections[i];
    auto found = local.sections.find(section.hash);
    if (found != local.sections.end() && found->second.size() == section.count) {
      std::vector<PKLPiece> pieces = found->second;
      std::uint64_t offset = section.fileOffset;
      for (PKLPiece& piece : pieces) {
        piece.offset = offset;
        offset += piece.length;
      }
      sectionPieces[i] = std::move(pieces);
    } else if (!(wholeIndex || indexExisted) || !sectionFrom(i)) {
      missingSections.push_back({section.indexOffset, section.indexLength()});
    }
  }
  if (!missingSections.empty()) {
    CResult<bool> whole =
        FetchInto(ioClient, inPlan.indexUrl, indexSize, missingSections, index.Get(), nullptr);
    if (!whole) return whole.failure();
    for (std::size_t i = 0; i < head->sections.size(); ++i) {
      if (!sectionPieces[i] && !sectionFrom(i))
        return Lie(inPlan.indexUrl, "the block index does not match its head");
    }
  }

  // Every piece of the new file, in order and covering it exactly.
  std::vector<PKLPiece> pieces;
  for (auto& section : sectionPieces) pieces.insert(pieces.end(), section->begin(), section->end());
  std::uint64_t covered = 0;
  for (const PKLPiece& piece : pieces) {
    if (piece.offset != covered) return Lie(inPlan.indexUrl, "the block index does not add up");
    covered += piece.length;
  }
  if (covered != inPlan.fileSize) return Lie(inPlan.indexUrl, "the block index does not add up");

  bool partExisted = false;
  CUniqueFd part = OpenPart(inPlan.partFile, partExisted);
  if (!part.IsValid() || ftruncate(part.Get(), static_cast<off_t>(inPlan.fileSize)) != 0)
    return CSystemFailure("cannot make " + inPlan.partFile);
  // Its blocks taken at once, where the file system can: the pass that fills it then
  // writes into blocks it already has, faster than into a file with holes.
  if (inPlan.fileSize > 0 &&
      fallocate(part.Get(), 0, 0, static_cast<off_t>(inPlan.fileSize)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return CSystemFailure("cannot make " + inPlan.partFile);
  std::vector<Placed> placed(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PKLPiece& piece = pieces[i];
    if (partExisted && ReadAt(part.Get(), piece.offset, piece.length, buffer) &&
        PKLPieceHashOf(buffer.data(), buffer.size()) == piece.hash) {
      placed[i].origin = Origin::held;
      outProgress.reused += piece.length;
      continue;
    }
    // A source that changed since it was cut is caught by the whole file's digest.
    auto found = local.pieces.find(piece.hash);
    if (found != local.pieces.end())
      placed[i] = {Origin::local, found->second.first, found->second.second};
  }
  report();

  const Ranges needed = Merge(pieces, placed);
  if (!needed.empty()) {
    std::function<void(std::uint64_t)> arrived = [&](std::uint64_t inLength) {
      outProgress.fetched += inLength;
      report();
    };
    CResult<bool> whole =
        FetchInto(ioClient, inPlan.fileUrl, inPlan.fileSize, needed, part.Get(), arrived);
    if (!whole) return whole.failure();
    // A server without ranges sent it all, over what an earlier run left: nothing is
    // taken from the installed files.
    if (*whole) {
      outProgress.reused = 0;
      for (Placed& each : placed) {
        if (each.origin != Origin::fetched) each.origin = Origin::held;
      }
    }
  }
  return Assemble(inPlan, pieces, placed, local, part.Get(), outProgress, report);
}

}  // namespace veltomark_pkl
