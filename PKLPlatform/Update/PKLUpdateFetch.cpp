#include "PKLPlatform/Update/PKLUpdateFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "PKLPlatform/Update/PKLBlockIndex.h"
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

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct CLocalPiece {
  std::size_t source;
  std::uint64_t offset;
};

std::string Errno(const std::string& inWhat) {
  return inWhat + ": " + std::strerror(errno);
}

bool ReadAt(int inFd, std::uint64_t inOffset, std::size_t inLength,
            std::vector<unsigned char>& outBytes) {
  outBytes.resize(inLength);
  std::size_t done = 0;
  while (done < inLength) {
    ssize_t got =
        pread(inFd, outBytes.data() + done, inLength - done, static_cast<off_t>(inOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Whether the bytes at the piece's place in inFd hash to it.
bool Holds(int inFd, const PKLPiece& inPiece, std::vector<unsigned char>& ioBuffer) {
  return ReadAt(inFd, inPiece.offset, inPiece.length, ioBuffer) &&
         PKLPieceHashOf(ioBuffer.data(), ioBuffer.size()) == inPiece.hash;
}

CUniqueFd OpenPart(const std::string& inPath, bool& outExisted) {
  struct stat st;
  outExisted = lstat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return CUniqueFd(open(inPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Fetches inRanges of inUrl into inFd in requests of a bounded size; outWhole when the
// server sent the whole file instead (then all of it is in inFd).
bool FetchInto(PKLHttpClient& ioClient, const std::string& inUrl, std::uint64_t inSize,
               const Ranges& inRanges, int inFd,
               const std::function<void(std::uint64_t)>& inArrived, bool& outWhole,
               PKLFetchFailure& outFailure) {
  outWhole = false;
  std::string writeError;
  PKLHttpClient::Sink sink = [&](std::uint64_t inOffset, const unsigned char* inData,
                                 std::size_t inLength) {
    if (!WriteAllAt(inFd, inData, inLength, static_cast<off_t>(inOffset))) {
      writeError = Errno("cannot write the part file");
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
    std::string error;
    if (!ioClient.GetRanges(inUrl, inSize, batch, sink, outWhole, error)) {
      outFailure.reason = writeError.empty() ? error : writeError;
      return false;
    }
    if (outWhole) return true;
  }
  return true;
}

Ranges Merge(const std::vector<const PKLPiece*>& inPieces) {
  Ranges ranges;
  for (const PKLPiece* piece : inPieces) {
    if (!ranges.empty() &&
        ranges.back().first + ranges.back().second + GAP_FILLED >= piece->offset) {
      ranges.back().second = piece->offset + piece->length - ranges.back().first;
    } else {
      ranges.push_back({piece->offset, piece->length});
    }
  }
  return ranges;
}

}  // namespace

bool PKLFetchRelease(const PKLFetchPlan& inPlan, PKLHttpClient& ioClient,
                     PKLFetchProgress& outProgress, PKLFetchFailure& outFailure) {
  outProgress = {};
  outProgress.total = inPlan.fileSize;
  auto lie = [&](const std::string& inWhy) {
    outFailure = {inWhy, false};
    return false;
  };
  auto keep = [&](const std::string& inWhy) {
    outFailure = {inWhy, true};
    return false;
  };
  auto report = [&] {
    if (inPlan.progress) inPlan.progress(outProgress);
  };

  // The head of the block index, from an earlier run or fetched, as the feed says it is.
  bool indexExisted = false;
  CUniqueFd index = OpenPart(inPlan.partIndex, indexExisted);
  if (!index.IsValid()) return keep(Errno("cannot make " + inPlan.partIndex));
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
    if (!FetchInto(ioClient, inPlan.indexUrl, 0, {{0, inPlan.indexHeadLength}}, index.Get(),
                   nullptr, wholeIndex, outFailure))
      return false;
    if (!headMatches())
      return lie("the block index " + inPlan.indexUrl + " does not match the feed");
  }
  std::string reason;
  std::optional<PKLBlockIndexHead> head = PKLDecodeIndexHead(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()), reason);
  if (!head || head->fileSize != inPlan.fileSize || head->length() != inPlan.indexHeadLength)
    return lie(inPlan.indexUrl + ": " + (head ? "the block index is not the feed's" : reason));

  // What the installed files hold: their pieces by hash, and their sections.
  std::vector<CUniqueFd> sources;
  std::map<PKLPieceHash, CLocalPiece> local;
  std::map<PKLPieceHash, std::vector<PKLPiece>> localSections;
  for (const std::string& path : inPlan.sources) {
    CUniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::optional<std::vector<PKLPiece>> pieces =
        PKLCutPieces(fd.Get(), static_cast<std::uint64_t>(st.st_size), reason);
    if (!pieces) return keep(path + ": " + reason);
    for (const PKLPiece& piece : *pieces)
      local.emplace(piece.hash, CLocalPiece{sources.size(), piece.offset});
    std::size_t first = 0;
    for (const PKLIndexSection& section : PKLGroupSections(*pieces)) {
      localSections.emplace(
          section.hash,
          std::vector<PKLPiece>(pieces->begin() + first, pieces->begin() + first + section.count));
      first += section.count;
    }
    sources.push_back(std::move(fd));
  }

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
  std::vector<const PKLPiece*> unused;
  Ranges missingSections;
  for (std::size_t i = 0; i < head->sections.size(); ++i) {
    const PKLIndexSection& section = head->sections[i];
    auto found = localSections.find(section.hash);
    if (found != localSections.end() && found->second.size() == section.count) {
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
    bool whole = false;
    if (!FetchInto(ioClient, inPlan.indexUrl, indexSize, missingSections, index.Get(), nullptr,
                   whole, outFailure))
      return false;
    for (std::size_t i = 0; i < head->sections.size(); ++i) {
      if (!sectionPieces[i] && !sectionFrom(i))
        return lie("the block index " + inPlan.indexUrl + " does not match its head");
    }
  }

  // Every piece of the new file, in order and covering it exactly.
  std::vector<PKLPiece> pieces;
  for (auto& section : sectionPieces) pieces.insert(pieces.end(), section->begin(), section->end());
  std::uint64_t covered = 0;
  for (const PKLPiece& piece : pieces) {
    if (piece.offset != covered)
      return lie("the block index " + inPlan.indexUrl + " does not add up");
    covered += piece.length;
  }
  if (covered != inPlan.fileSize)
    return lie("the block index " + inPlan.indexUrl + " does not add up");

  bool partExisted = false;
  CUniqueFd part = OpenPart(inPlan.partFile, partExisted);
  if (!part.IsValid() || ftruncate(part.Get(), static_cast<off_t>(inPlan.fileSize)) != 0)
    return keep(Errno("cannot make " + inPlan.partFile));
  std::vector<const PKLPiece*> needed;
  for (const PKLPiece& piece : pieces) {
    if (partExisted && Holds(part.Get(), piece, buffer)) {
      outProgress.reused += piece.length;
      continue;
    }
    auto found = local.find(piece.hash);
    // A source that changed since it was cut is caught by the whole file's digest.
    if (found != local.end() &&
        ReadAt(sources[found->second.source].Get(), found->second.offset, piece.length, buffer)) {
      if (!WriteAllAt(part.Get(), buffer.data(), buffer.size(), static_cast<off_t>(piece.offset)))
        return keep(Errno("cannot write " + inPlan.partFile));
      outProgress.reused += piece.length;
      continue;
    }
    needed.push_back(&piece);
  }
  report();

  if (!needed.empty()) {
    bool whole = false;
    std::function<void(std::uint64_t)> arrived = [&](std::uint64_t inLength) {
      outProgress.fetched += inLength;
      report();
    };
    if (!FetchInto(ioClient, inPlan.fileUrl, inPlan.fileSize, Merge(needed), part.Get(), arrived,
                   whole, outFailure))
      return false;
    // A server without ranges sent it all, over what was taken from the installed files.
    if (whole) outProgress.reused = 0;
    // What was served must be what the index promised.
    for (const PKLPiece* piece : needed) {
      if (!Holds(part.Get(), *piece, buffer))
        return lie("the block index " + inPlan.indexUrl + " does not match " + inPlan.fileUrl);
    }
  }
  if (fsync(part.Get()) != 0) return keep(Errno("cannot write " + inPlan.partFile));
  return true;
}

bool PKLCheckReleaseDigest(const PKLFetchPlan& inPlan, PKLFetchFailure& outFailure) {
  CUniqueFd part(open(inPlan.partFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<unsigned char> buffer;
  CSha256 sha;
  for (std::uint64_t at = 0; part.IsValid() && at < inPlan.fileSize;) {
    std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, inPlan.fileSize - at));
    if (!ReadAt(part.Get(), at, step, buffer)) break;
    sha.Update(buffer.data(), buffer.size());
    at += step;
    if (at == inPlan.fileSize) {
      if (sha.Finish() == inPlan.sha256) return true;
      outFailure = {"the SHA-256 of " + inPlan.fileUrl + " does not match the feed", false};
      return false;
    }
  }
  outFailure = {Errno("cannot read " + inPlan.partFile), true};
  return false;
}

}  // namespace veltomark_pkl
