#include "tools/pklpack/PKLPackIcon.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"
#include "tools/pklpack/PKLPackNewFile.h"
#include "tools/pklpack/PKLPackSystemError.h"

#ifdef PKLPACK_HAVE_GDK_PIXBUF
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace veltomark_pkl {

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An icon image larger than this is no icon.
constexpr int kLargestSide = 4096;

std::uint32_t BigEndian32(const unsigned char* inBytes) {
  return (std::uint32_t(inBytes[0]) << 24) | (std::uint32_t(inBytes[1]) << 16) |
         (std::uint32_t(inBytes[2]) << 8) | std::uint32_t(inBytes[3]);
}

// The signature, then the IHDR chunk, which a PNG must begin with: its length (13),
// its type, the width and the height.
bool ReadPNGHeader(const PKLBundleFileRange& inFile, PKLPackImage& outImage) {
  unsigned char header[24];
  if (inFile.length < sizeof header ||
      pread(inFile.fd.Get(), header, sizeof header, static_cast<off_t>(inFile.offset)) !=
          static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kPNGSignature, sizeof kPNGSignature) != 0 ||
      BigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
    return false;
  std::uint32_t width = BigEndian32(header + 16), height = BigEndian32(header + 20);
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
  outImage.kind = PKLPackImage::Kind::png;
  outImage.width = static_cast<int>(width);
  outImage.height = static_cast<int>(height);
  return true;
}

bool IsSVG(const PKLBundleFileRange& inFile) {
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
  return name == "svg" || name.ends_with(":svg");
}

#ifdef PKLPACK_HAVE_GDK_PIXBUF
struct UnrefPixbuf {
  void operator()(GdkPixbuf* inPixbuf) const { g_object_unref(inPixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, UnrefPixbuf>;

std::string TakeError(GError* inError) {
  std::string text = inError ? inError->message : "unknown failure";
  if (inError) g_error_free(inError);
  return text;
}

// The image fitted into an inSize square, its proportions kept, centred on a clear
// background.
bool MakeSize(GdkPixbuf* inSource, int inSize, const std::string& inPath, std::string& outError) {
  const int width = gdk_pixbuf_get_width(inSource), height = gdk_pixbuf_get_height(inSource);
  const double scale = static_cast<double>(inSize) / std::max(width, height);
  const int scaledWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int scaledHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  const int x = (inSize - scaledWidth) / 2, y = (inSize - scaledHeight) / 2;
  Pixbuf canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, inSize, inSize));
  if (!canvas) {
    outError = inPath + ": out of memory";
    return false;
  }
  gdk_pixbuf_fill(canvas.get(), 0);
  gdk_pixbuf_composite(inSource, canvas.get(), x, y, scaledWidth, scaledHeight, x, y, scale, scale,
                       GDK_INTERP_HYPER, 255);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(canvas.get(), &buffer, &length, "png", &error, nullptr)) {
    outError = inPath + ": " + TakeError(error);
    return false;
  }
  std::optional<CFailure> failure =
      PKLWriteNewBundleFile(inPath, std::string_view(buffer, length), 0644);
  g_free(buffer);
  if (failure) outError = failure->Line();
  return !failure;
}

bool MakeSizes(const std::string& inSource, const PKLPackImage& inImage,
               const std::string& inResources, const std::string& inFileName,
               std::vector<int>& outMadeSizes, std::string& outError) {
  GError* error = nullptr;
  Pixbuf source(gdk_pixbuf_new_from_file(inSource.c_str(), &error));
  if (!source) {
    outError = "--icon " + inSource + ": " + TakeError(error);
    return false;
  }
  for (int size : PKLBundleLayout::kIconSizes) {
    if (std::max(inImage.width, inImage.height) <= size) continue;
    const std::string path =
        PKLPathByAppendingComponent(inResources, PKLBundleLayout::iconSizeName(inFileName, size));
    if (!MakeSize(source.get(), size, path, outError)) return false;
    outMadeSizes.push_back(size);
  }
  return true;
}
#endif

}  // namespace

bool PKLPackReadImage(const std::string& inPath, bool inFollowLink, PKLPackImage& outImage,
                      std::string& outError) {
  std::string path = inPath;
  if (inFollowLink) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(inPath.c_str(), nullptr), &std::free);
    if (!real) {
      outError = PKLPackErrnoMessage(inPath);
      return false;
    }
    path = real.get();
  }
  CResult<PKLBundleFileRange> file = PKLOpenBundleFile(path, PKLBundleLink::refused);
  if (!file) {
    outError = file.failure().Line();
    return false;
  }
  return PKLPackReadImage(*file, inPath, outImage, outError);
}

bool PKLPackReadImage(const PKLBundleFileRange& inFile, const std::string& inShown,
                      PKLPackImage& outImage, std::string& outError) {
  if (ReadPNGHeader(inFile, outImage)) return true;
  if (IsSVG(inFile)) {
    outImage = {PKLPackImage::Kind::svg, 0, 0};
    return true;
  }
  outError = inShown + ": neither a PNG (of at most " + std::to_string(kLargestSide) +
             " pixels a side) nor an SVG image";
  return false;
}

bool PKLPackStoreIcon(const std::string& inSource, const PKLPackImage& inImage,
                      const std::string& inResources, std::string& outFileName,
                      std::vector<int>& outMadeSizes, std::string& outNotice,
                      std::string& outError) {
  outFileName = std::string(PKLBundleLayout::kIconBaseName) +
                (inImage.kind == PKLPackImage::Kind::png ? ".png" : ".svg");
  if (!PKLPackCopyFile(inSource, PKLPathByAppendingComponent(inResources, outFileName), 0644,
                       outError))
    return false;
  if (inImage.kind != PKLPackImage::Kind::png) return true;
#ifdef PKLPACK_HAVE_GDK_PIXBUF
  outNotice.clear();
  return MakeSizes(inSource, inImage, inResources, outFileName, outMadeSizes, outError);
#else
  (void)outMadeSizes;
  if (std::max(inImage.width, inImage.height) > PKLBundleLayout::kIconSizes[0])
    outNotice =
        "this pklpack was built without gdk-pixbuf: the icon is stored as given, "
        "with no smaller sizes";
  return true;
#endif
}

}  // namespace veltomark_pkl
