#include "PKLPlatform/Update/PKLUpdateFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "PKLPlatform/Update/PKLBlockIndex.h"
#include "PKLPlatform/Update/PKLHashBehind.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CMappedFile.h"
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

// The part file opened (made where there is none) with the new file's size and, where
// the file system can, its blocks taken at once: the pass that fills it then writes into
// blocks it already has, faster than into a file with holes.
std::optional<CFailure> PreparePart(const PKLFetchPlan& inPlan, CUniqueFd& outPart,
                                    bool& outExisted) {
  outPart = OpenPart(inPlan.partFile, outExisted);
  if (!outPart.IsValid() || ftruncate(outPart.Get(), static_cast<off_t>(inPlan.fileSize)) != 0)
    return CSystemFailure("cannot make " + inPlan.partFile);
  if (inPlan.fileSize > 0 &&
      fallocate(outPart.Get(), 0, 0, static_cast<off_t>(inPlan.fileSize)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return CSystemFailure("cannot make " + inPlan.partFile);
  return std::nullopt;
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

// A piece's hash is a digest's first bytes: its own first eight spread well.
struct PieceHashKey {
  std::size_t operator()(const PKLPieceHash& inHash) const {
    std::uint64_t key;
    std::memcpy(&key, inHash.data(), sizeof key);
    return static_cast<std::size_t>(key);
  }
};

// The pieces of the installed files: by hash, where each lies, and the runs of them
// that make up each section.
struct LocalPieces {
  std::vector<CUniqueFd> files;
  std::unordered_map<PKLPieceHash, std::pair<std::size_t, std::uint64_t>, PieceHashKey> pieces;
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

// The new file as planned, before it is assembled: each piece read from where it lies,
// the part file or an installed file.
class PlannedFile : public CByteSource {
 public:
  PlannedFile(const std::vector<PKLPiece>& inPieces, const std::vector<Placed>& inPlaced,
              const LocalPieces& inLocal, int inPart, std::uint64_t inSize)
      : m_Pieces(inPieces), m_Placed(inPlaced), m_Local(inLocal), m_Part(inPart), m_Size(inSize) {}

  std::uint64_t Length() const override { return m_Size; }

  ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const override {
    if (inOffset >= m_Size) return 0;
    inLength = static_cast<std::size_t>(std::min<std::uint64_t>(inLength, m_Size - inOffset));
    auto piece = std::upper_bound(
        m_Pieces.begin(), m_Pieces.end(), inOffset,
        [](std::uint64_t inAt, const PKLPiece& inPiece) { return inAt < inPiece.offset; });
    std::size_t done = 0;
    for (std::size_t i = static_cast<std::size_t>(piece - m_Pieces.begin()) - 1; done < inLength;
         ++i) {
      const std::uint64_t at = inOffset + done;
      const std::uint64_t into = at - m_Pieces[i].offset;
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(inLength - done, m_Pieces[i].length - into));
      const Placed& placed = m_Placed[i];
      const bool local = placed.origin == Origin::local;
      if (!CFileRange(local ? m_Local.files[placed.source].Get() : m_Part,
                      local ? placed.sourceOffset + into : at, take)
               .ReadExactly(static_cast<unsigned char*>(outData) + done, take, 0))
        return -1;
      done += take;
    }
    return static_cast<ssize_t>(done);
  }

 private:
  const std::vector<PKLPiece>& m_Pieces;
  const std::vector<Placed>& m_Placed;
  const LocalPieces& m_Local;
  int m_Part;
  std::uint64_t m_Size;
};

// The ranges as a single pass in the file's order takes them: in order, apart and inside
// the file (any other is left for the caller to hash).
std::vector<PKLByteRange> InOrder(std::vector<PKLByteRange> inRanges, std::uint64_t inSize) {
  std::sort(inRanges.begin(), inRanges.end());
  std::vector<PKLByteRange> kept;
  std::uint64_t end = 0;
  for (const auto& [offset, length] : inRanges) {
    if (offset < end || length > inSize || offset > inSize - length) continue;
    kept.push_back({offset, length});
    end = offset + length;
  }
  return kept;
}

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

// Puts one run in place: taken from an installed file, copied into the part file; else
// each fetched piece of it checked against the index.
std::optional<CFailure> PlaceRun(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces,
                                 const std::vector<Placed>& inPlaced, const LocalPieces& inLocal,
                                 int inPart, const Run& inRun,
                                 std::vector<unsigned char>& ioBytes) {
  if (inRun.copied) {
    const Placed& head = inPlaced[inRun.first];
    if (!ReadAt(inLocal.files[head.source].Get(), head.sourceOffset,
                static_cast<std::size_t>(inRun.length), ioBytes))
      return CSystemFailure(inPlan.sources[head.source]);
    if (!WriteAllAt(inPart, ioBytes.data(), ioBytes.size(),
                    static_cast<off_t>(inPieces[inRun.first].offset)))
      return CSystemFailure("cannot write " + inPlan.partFile);
    return std::nullopt;
  }
  // What was served must be what the index promised.
  for (std::size_t i = inRun.first; i < inRun.end; ++i) {
    if (inPlaced[i].origin != Origin::fetched) continue;
    if (!ReadAt(inPart, inPieces[i].offset, inPieces[i].length, ioBytes))
      return CSystemFailure("cannot read " + inPlan.partFile);
    if (PKLPieceHashOf(ioBytes.data(), ioBytes.size()) != inPieces[i].hash)
      return Lie(inPlan.indexUrl, "the block index does not match " + inPlan.fileUrl);
  }
  return std::nullopt;
}

// The pass that puts every piece in place, the hashing following behind in the file's
// order: the whole file's, and inRanges' each on its own (handed to inHashed as soon as
// they are hashed). Two threads (where a second can be started) each take the next run
// not yet taken, since one alone does not copy as fast as the page cache takes; the
// bytes in place from the file's start so grow as fast as both copy, and the hashing
// follows them there.
std::optional<CFailure> Assemble(const PKLFetchPlan& inPlan, const std::vector<PKLPiece>& inPieces,
                                 const std::vector<Placed>& inPlaced, const LocalPieces& inLocal,
                                 int inPart, const std::vector<PKLByteRange>& inRanges,
                                 PKLFetchProgress& ioProgress,
                                 const std::function<void()>& inReport,
                                 const std::function<void(PKLRangeDigests)>& inHashed) {
  // The part file has its full size already: the hashers read it in place.
  const CMappedFile mapped(inPart, static_cast<std::size_t>(inPlan.fileSize));
  PKLHashBehind sha(inPlan.partFile, inPart, mapped, {{0, inPlan.fileSize}});
  std::unique_ptr<PKLHashBehind> ranges;
  if (!inRanges.empty())
    ranges = std::make_unique<PKLHashBehind>(inPlan.partFile, inPart, mapped, inRanges);
  const std::vector<Run> runs = RunsOf(inPieces, inPlaced);
  std::uint64_t toCopy = 0;
  for (const Run& run : runs) toCopy += run.copied ? run.length : 0;

  std::mutex mutex;
  std::size_t next = 0;     // the first run not taken
  std::size_t inPlace = 0;  // the runs before it are in place
  std::vector<bool> done(runs.size());
  std::uint64_t copied = 0;
  std::optional<CFailure> failure;
  const std::uint64_t reusedBefore = ioProgress.reused;
  // inReports: the caller's thread, which alone tells the progress.
  auto work = [&](bool inReports) {
    std::vector<unsigned char> bytes;
    for (;;) {
      std::size_t r;
      {
        std::lock_guard lock(mutex);
        if (failure || next == runs.size()) return;
        r = next++;
      }
      std::optional<CFailure> placed =
          PlaceRun(inPlan, inPieces, inPlaced, inLocal, inPart, runs[r], bytes);
      std::uint64_t reached = 0;
      std::uint64_t copiedNow = 0;
      {
        std::lock_guard lock(mutex);
        if (placed) {
          if (!failure) failure = std::move(placed);
          return;
        }
        done[r] = true;
        copied += runs[r].copied ? runs[r].length : 0;
        copiedNow = copied;
        while (inPlace < runs.size() && done[inPlace]) ++inPlace;
        if (inPlace > 0) {
          const PKLPiece& last = inPieces[runs[inPlace - 1].end - 1];
          reached = last.offset + last.length;
        }
      }
      sha.Reached(reached);
      if (ranges) ranges->Reached(reached);
      if (inReports && runs[r].copied) {
        ioProgress.reused = reusedBefore + copiedNow;
        inReport();
      }
    }
  };
  std::thread helper;
  if (toCopy >= 2 * RUN_LENGTH) CTryStartThread(helper, [&] { work(false); });
  work(true);
  if (helper.joinable()) helper.join();
  if (failure) return failure;
  ioProgress.reused = reusedBefore + copied;
  inReport();
  if (inPlan.written) inPlan.written();
  if (ranges) {
    PKLRangeDigests digests;
    if (CResult<std::vector<CSha256Digest>> hashed = ranges->Finish()) {
      for (std::size_t i = 0; i < inRanges.size(); ++i) digests[inRanges[i]] = (*hashed)[i];
    }
    inHashed(std::move(digests));
  }
  CResult<std::vector<CSha256Digest>> whole = sha.Finish();
  if (!whole) return whole.failure();
  if (whole->front() != inPlan.sha256)
    return Lie(inPlan.fileUrl, "the SHA-256 does not match the feed");
  return std::nullopt;
}

// PKLFetchRelease but for handing over the ranges' digests, which inHashed does.
std::optional<CFailure> FetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                                     PKLFetchProgress& outProgress,
                                     const std::function<void(PKLRangeDigests)>& inHashed) {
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

  // The part file is made ready while the installed files are cut.
  bool partExisted = false;
  CUniqueFd part;
  std::optional<CFailure> partFailure;
  auto prepare = [&] { partFailure = PreparePart(inPlan, part, partExisted); };
  std::jthread preparing;
  if (!CTryStartThread(preparing, prepare)) prepare();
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

  if (preparing.joinable()) preparing.join();
  if (partFailure) return *partFailure;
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
  std::vector<PKLByteRange> ranges;
  if (inPlan.ranges) {
    ranges = InOrder(inPlan.ranges(PlannedFile(pieces, placed, local, part.Get(), inPlan.fileSize)),
                     inPlan.fileSize);
  }
  return Assemble(inPlan, pieces, placed, local, part.Get(), ranges, outProgress, report, inHashed);
}

}  // namespace

std::optional<CFailure> PKLFetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                                        PKLFetchProgress& outProgress) {
  bool handed = false;
  auto hand = [&](PKLRangeDigests inDigests) {
    if (handed || !inPlan.hashed) return;
    handed = true;
    inPlan.hashed(std::move(inDigests));
  };
  std::optional<CFailure> failure = FetchRelease(inPlan, ioClient, outProgress, hand);
  if (inPlan.ranges) hand({});
  return failure;
}

}  // namespace veltomark_pkl
