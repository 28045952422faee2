/*
 * Stores a bundle's icon and, for a PNG in a build with gdk-pixbuf, writes scaled copies beside
 * it. PKLPackStoreIcon copies the source first, then MakeSizes decodes it once and has MakeSize
 * render and write each smaller square. The first failure ends the work with a message in
 * outError, and files already written are left in place for the caller to deal with.
 */
#include "tools/pklpack/PKLPackIcon.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tools/pklpack/PKLPackNewFile.h"

#ifdef PKLPACK_HAVE_GDK_PIXBUF
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace veltomark_pkl {

namespace {

#ifdef PKLPACK_HAVE_GDK_PIXBUF
struct UnrefPixbuf {
  void operator()(GdkPixbuf* inPixbuf) const { g_object_unref(inPixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, UnrefPixbuf>;

// Takes ownership of the error: the message is copied out before the error is freed, so the caller
// must not use inError afterwards. A null error gives a fixed text.
std::string TakeError(GError* inError) {
  std::string text = inError ? inError->message : "unknown failure";
  if (inError) g_error_free(inError);
  return text;
}

// The image fitted into an inSize square, its proportions kept, centred on a clear
// background.
bool MakeSize(GdkPixbuf* inSource, int inSize, const std::string& inPath, std::string& outError) {
  const int width = gdk_pixbuf_get_width(inSource), height = gdk_pixbuf_get_height(inSource);
  // The longer side decides the scale. A 1024x512 image for size 256 gets scale 0.25, becomes
  // 256x128 and sits at x 0, y 64.
  const double scale = static_cast<double>(inSize) / std::max(width, height);
  // A very thin image would round to nothing: 1000x1 at size 48 gives a height of 0.048, which is
  // raised to one pixel.
  const int scaledWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int scaledHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  const int x = (inSize - scaledWidth) / 2, y = (inSize - scaledHeight) / 2;
  Pixbuf canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, inSize, inSize));
  if (!canvas) {
    outError = inPath + ": out of memory";
    return false;
  }
  // A new pixbuf's memory is not cleared, so the margins around the image would otherwise hold
  // leftover data.
  gdk_pixbuf_fill(canvas.get(), 0);
  // x and y are passed twice: first as the corner of the area to draw, then as the offset that
  // moves the scaled image's origin to that corner.
  gdk_pixbuf_composite(inSource, canvas.get(), x, y, scaledWidth, scaledHeight, x, y, scale, scale,
                       GDK_INTERP_HYPER, 255);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(canvas.get(), &buffer, &length, "png", &error, nullptr)) {
    outError = inPath + ": " + TakeError(error);
    return false;
  }
  // The string_view only borrows the PNG bytes, so the buffer is freed after the write and on both
  // outcomes.
  std::optional<CFailure> failure =
      PKLWriteNewBundleFile(inPath, std::string_view(buffer, length), 0644);
  g_free(buffer);
  if (failure) outError = failure->Line();
  return !failure;
}

bool MakeSizes(const std::string& inSource, const PKLIconImage& inImage,
               const std::string& inResources, const std::string& inFileName,
               std::vector<int>& outMadeSizes, std::string& outError) {
  GError* error = nullptr;
  Pixbuf source(gdk_pixbuf_new_from_file(inSource.c_str(), &error));
  if (!source) {
    outError = "--icon " + inSource + ": " + TakeError(error);
    return false;
  }
  for (int size : PKLBundleLayout::kIconSizes) {
    // Images are never enlarged or copied at their own size: a 256x100 source skips size 256 and
    // anything above it.
    if (std::max(inImage.width, inImage.height) <= size) continue;
    const std::string path =
        PKLPathByAppendingComponent(inResources, PKLBundleLayout::iconSizeName(inFileName, size));
    if (!MakeSize(source.get(), size, path, outError)) return false;
    // Recorded only once the file is written, so after a failure the list names just the sizes
    // that were completed.
    outMadeSizes.push_back(size);
  }
  return true;
}
#endif

}  // namespace

bool PKLPackStoreIcon(const std::string& inSource, const PKLIconImage& inImage,
                      const std::string& inResources, std::string& outFileName,
                      std::vector<int>& outMadeSizes, std::string& outNotice,
                      std::string& outError) {
  outFileName = std::string(PKLBundleLayout::kIconBaseName) +
                (inImage.kind == PKLIconImage::Kind::png ? ".png" : ".svg");
  if (std::optional<CFailure> failure =
          PKLPackCopyFile(inSource, PKLPathByAppendingComponent(inResources, outFileName), 0644)) {
    outError = failure->Line();
    return false;
  }
  // An SVG is stored as it is, with no sizes made from it.
  if (inImage.kind != PKLIconImage::Kind::png) return true;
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
