/*
 * Tells a PNG from an SVG by content, never by file name. The path overload resolves and opens the
 * file, then hands its byte range to the other overload, which tries the PNG header first and
 * parses the bytes as XML only when that fails. Reads use pread at the range's own offset, so they
 * do not depend on the descriptor's position or move it.
 */
#include "PKLPlatform/Menu/PKLIconImage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"

namespace veltomark_pkl {

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An icon image larger than this is no icon.
constexpr int kLargestSide = 4096;

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
// overflow. The bytes 00 00 01 00 give 256.
std::uint32_t BigEndian32(const unsigned char* inBytes) {
  return (std::uint32_t(inBytes[0]) << 24) | (std::uint32_t(inBytes[1]) << 16) |
         (std::uint32_t(inBytes[2]) << 8) | std::uint32_t(inBytes[3]);
}

// The signature, then the IHDR chunk, which a PNG must begin with: its length (13),
// its type, the width and the height.
bool ReadPNGHeader(const PKLBundleFileRange& inFile, PKLIconImage& outImage) {
  unsigned char header[24];
  // The length is tested first, so that a short range is not judged by bytes lying after it in the
  // same file. Of the 24 bytes, the signature takes 0 to 7, the chunk length 8 to 11, its type 12
  // to 15, the width 16 to 19 and the height 20 to 23.
  if (inFile.length < sizeof header ||
      pread(inFile.fd.Get(), header, sizeof header, static_cast<off_t>(inFile.offset)) !=
          static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kPNGSignature, sizeof kPNGSignature) != 0 ||
      BigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
    return false;
  std::uint32_t width = BigEndian32(header + 16), height = BigEndian32(header + 20);
  // Checked while still unsigned: a huge width could turn negative as an int and pass the upper
  // limit. outImage is not touched until all tests have passed.
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
  outImage.kind = PKLIconImage::Kind::png;
  outImage.width = static_cast<int>(width);
  outImage.height = static_cast<int>(height);
  return true;
}

bool IsSVG(const PKLBundleFileRange& inFile) {
  // The limit comes before the buffer, so an oversized file costs neither the memory nor the
  // parsing.
  if (inFile.length > PKLBundleLayout::kTextFileLimit) return false;
  std::string text(inFile.length, '\0');
  if (pread(inFile.fd.Get(), text.data(), text.size(), static_cast<off_t>(inFile.offset)) !=
      static_cast<ssize_t>(text.size()))
    return false;
  CLibXMLParser parser;
  std::unique_ptr<CXMLDocument> document(parser.CreateXMLDocumentWithBytes(text));
  CXMLElement* root = document ? document->GetRootElement() : nullptr;
  if (!root) return false;
  const std::string& name = root->GetNameString();
  // The second form accepts a root written with a namespace prefix, such as svg:svg. The name is a
  // reference obtained through the document, which therefore has to outlive this test.
  return name == "svg" || name.ends_with(":svg");
}

}  // namespace

CResult<PKLIconImage> PKLReadIconImage(const std::string& inPath, bool inFollowLink) {
  std::string path = inPath;
  if (inFollowLink) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(inPath.c_str(), nullptr), &std::free);
    if (!real) return CFailure(CFailureKind::system, errno, inPath);
    path = real.get();
  }
  // Links are refused even when the caller wants them followed, because realpath has already
  // replaced the path with the final target.
  CResult<PKLBundleFileRange> file = PKLOpenBundleFile(path, PKLBundleLink::refused);
  if (!file) return file.failure();
  return PKLReadIconImage(*file, inPath);
}

CResult<PKLIconImage> PKLReadIconImage(const PKLBundleFileRange& inFile,
                                       const std::string& inShown) {
  PKLIconImage image;
  if (ReadPNGHeader(inFile, image)) return image;
  if (IsSVG(inFile)) return PKLIconImage{PKLIconImage::Kind::svg, 0, 0};
  // A PNG over the size limit also ends here, after failing as XML, which is why the message names
  // the limit.
  return CFailure(CFailureKind::system, 0, inShown,
                  "neither a PNG (of at most " + std::to_string(kLargestSide) +
                      " pixels a side) nor an SVG image");
}

}  // namespace veltomark_pkl
