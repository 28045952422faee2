#include "PKLPlatform/Update/PKLUpdateFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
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
// The assembling pass moves bytes in runs of at most this many, and hashes them on a
// thread of its own while the next runs are read and written; at most HASH_QUEUE wait.
constexpr std::uint64_t RUN_LENGTH = 4 << 20;
constexpr std::size_t HASH_QUEUE = 4;

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

CFailure Lie(const std::string& inContext, const std::string& inWhy) {
  return CFailure(CFailureKind::system, EBADMSG, inContext, inWhy);
}

bool ReadAt(int inFd, std::uint64_t inOffset, std::size_t inLength, unsigned char* outBytes) {
  errno = 0;
  return CFileRange(inFd, inOffset, inLength).ReadExactly(outBytes, inLength, 0);
}

bool ReadAt(int inFd, std::uint64_t inOffset, std::size_t inLength,
            std::vector<unsigned char>& outBytes) {
  outBytes.resize(inLength);
  return ReadAt(inFd, inOffset, inLength, outBytes.data());
}

CUniqueFd OpenPart(const std::string& inPath, bool& outExisted) {
  struct stat st;
  outExisted = lstat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return CUniqueFd(open(inPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// A SHA-256 of the buffers handed to it, in the order handed, computed on a thread of its
// own (on the caller's where none can be started). Buffers come back for reuse.
class HashAlong {
 public:
  HashAlong() {
    m_Started = CTryStartThread(m_Thread, [this] { Run(); });
  }
  ~HashAlong() { Stop(); }

  std::vector<unsigned char> Buffer() {
    std::lock_guard lock(m_Mutex);
    if (m_Spare.empty()) return {};
    std::vector<unsigned char> buffer = std::move(m_Spare.back());
    m_Spare.pop_back();
    return buffer;
  }
  void Add(std::vector<unsigned char> inBytes) {
    if (!m_Started) {
      m_Sha.Update(inBytes.data(), inBytes.size());
      m_Spare.push_back(std::move(inBytes));
      return;
    }
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [&] { return m_Queue.size() < HASH_QUEUE; });
    m_Queue.push_back(std::move(inBytes));
    m_Changed.notify_all();
  }
  CSha256Digest Finish() {
    Stop();
    return m_Sha.Finish();
  }

 private:
  void Run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
      m_Changed.wait(lock, [&] { return !m_Queue.empty() || m_Stop; });
      if (m_Queue.empty()) return;
      std::vector<unsigned char> bytes = std::move(m_Queue.front());
      m_Queue.pop_front();
      lock.unlock();
      m_Sha.Update(bytes.data(), bytes.size());
      lock.lock();
      m_Spare.push_back(std::move(bytes));
      m_Changed.notify_all();
    }
  }
  void Stop() {
    if (!m_Thread.joinable()) return;
    {
      std::lock_guard lock(m_Mutex);
      m_Stop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
  }

  CSha256 m_Sha;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<std::vector<unsigned char>> m_Queue;
  std::vector<std::vector<unsigned char>> m_Spare;
  bool m_Stop = false;
  bool m_Started = false;
  std::thread m_Thread;
};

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

// The pass in the file's order: each run of pieces read from the part file (and its
// fetched pieces checked) or from an installed file (and written into the part file),
// then hashed.
std::optional<CFailure> Assemble(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces,
                                 const std::vector<Placed>& inPlaced, const LocalPieces& inLocal,
                                 int inPart, PKLFetchProgress& ioProgress,
                                 const std::function<void()>& inReport) {
  HashAlong sha;
  for (std::size_t first = 0; first < inPieces.size();) {
    // A run: pieces of one origin that lie one after the other in their file too.
    const Placed& head = inPlaced[first];
    const bool copied = head.origin == Origin::local;
    std::size_t end = first + 1;
    std::uint64_t length = inPieces[first].length;
    while (end < inPieces.size() && length + inPieces[end].length <= RUN_LENGTH) {
      const Placed& next = inPlaced[end];
      if ((next.origin == Origin::local) != copied ||
          (copied &&
           (next.source != head.source || next.sourceOffset != head.sourceOffset + length)))
        break;
      length += inPieces[end++].length;
    }
    const std::uint64_t offset = inPieces[first].offset;
    std::vector<unsigned char> bytes = sha.Buffer();
    bytes.resize(static_cast<std::size_t>(length));
    if (copied) {
      if (!ReadAt(inLocal.files[head.source].Get(), head.sourceOffset, bytes.size(), bytes.data()))
        return CSystemFailure(inPlan.sources[head.source]);
      if (!WriteAllAt(inPart, bytes.data(), bytes.size(), static_cast<off_t>(offset)))
        return CSystemFailure("cannot write " + inPlan.partFile);
      // The disk starts on these bytes now, so that the flush before the rename waits less.
      sync_file_range(inPart, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
      ioProgress.reused += length;
      inReport();
    } else {
      if (!ReadAt(inPart, offset, bytes.size(), bytes.data()))
        return CSystemFailure("cannot read " + inPlan.partFile);
      // What was served must be what the index promised.
      for (std::size_t i = first; i < end; ++i) {
        if (inPlaced[i].origin == Origin::fetched &&
            PKLPieceHashOf(bytes.data() + (inPieces[i].offset - offset), inPieces[i].length) !=
                inPieces[i].hash)
          return Lie(inPlan.indexUrl, "does not match " + inPlan.fileUrl);
      }
    }
    sha.Add(std::move(bytes));
    first = end;
  }
  if (inPlan.written) inPlan.written();
  if (sha.Finish() != inPlan.sha256)
    return Lie(inPlan.fileUrl, "the SHA-256 does not match the feed");
  return std::nullopt;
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
    if (!headMatches()) return Lie(inPlan.indexUrl, "does not match the feed");
  }
  CResult<PKLBlockIndexHead> head = PKLDecodeIndexHead(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()),
      inPlan.indexUrl);
  if (!head) return head.failure();
  if (head->fileSize != inPlan.fileSize || head->length() != inPlan.indexHeadLength)
    return Lie(inPlan.indexUrl, "the block index is not the feed's");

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
        return Lie(inPlan.indexUrl, "does not match its head");
    }
  }

  // Every piece of the new file, in order and covering it exactly.
  std::vector<PKLPiece> pieces;
  for (auto& section : sectionPieces) pieces.insert(pieces.end(), section->begin(), section->end());
  std::uint64_t covered = 0;
  for (const PKLPiece& piece : pieces) {
    if (piece.offset != covered) return Lie(inPlan.indexUrl, "does not add up");
    covered += piece.length;
  }
  if (covered != inPlan.fileSize) return Lie(inPlan.indexUrl, "does not add up");

  bool partExisted = false;
  CUniqueFd part = OpenPart(inPlan.partFile, partExisted);
  if (!part.IsValid() || ftruncate(part.Get(), static_cast<off_t>(inPlan.fileSize)) != 0)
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
    sync_file_range(part.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return Assemble(inPlan, pieces, placed, local, part.Get(), outProgress, report);
}

}  // namespace veltomark_pkl
