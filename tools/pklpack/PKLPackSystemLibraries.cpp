/*
 * Answers whether a library name is in a fixed list: the C library's files and loaders, the
 * compiler's runtime, and GTK 3 with the libraries around it. The answer comes from the name
 * alone; nothing is looked up on the machine that runs it.
 */
#include "tools/pklpack/PKLPackSystemLibraries.h"

#include <set>
#include <string_view>

namespace veltomark_pkl {

// The whole name must match, with case and version number. "libz.so.1" is found; "libz.so",
// "libz.so.1.3" and "/usr/lib/libz.so.1" are not, so a caller holding a path has to pass its last
// part.
bool IsPKLPackSystemLibrary(const std::string& inName) {
  // Built once, on the first call. The set holds views, not copies, which works because string
  // literals live as long as the program; an entry made from a temporary string would dangle.
  static const std::set<std::string_view> kLibraries = {
      // The C library's, on every architecture the loader has a name for.
      "libc.so.6",
      "libm.so.6",
      "libmvec.so.1",
      "libdl.so.2",
      "librt.so.1",
      "libpthread.so.0",
      "libutil.so.1",
      "libresolv.so.2",
      "libanl.so.1",
      "libnsl.so.1",
      "libBrokenLocale.so.1",
      "libthread_db.so.1",
      "libc_malloc_debug.so.0",
      "libnss_files.so.2",
      "libnss_dns.so.2",
      "libnss_compat.so.2",
      "libcrypt.so.1",
      "ld-linux-x86-64.so.2",
      "ld-linux-aarch64.so.1",
      "ld-linux.so.2",
      "ld-linux-armhf.so.3",
      "ld64.so.2",
      "ld-linux-riscv64-lp64d.so.1",
      // The compiler's runtime.
      "libgcc_s.so.1",
      "libstdc++.so.6",
      // GTK 3 and what its programs link directly.
      "libgtk-3.so.0",
      "libgdk-3.so.0",
      "libgdk_pixbuf-2.0.so.0",
      "libglib-2.0.so.0",
      "libgobject-2.0.so.0",
      "libgio-2.0.so.0",
      "libgmodule-2.0.so.0",
      "libgthread-2.0.so.0",
      "libpango-1.0.so.0",
      "libpangocairo-1.0.so.0",
      "libpangoft2-1.0.so.0",
      "libfribidi.so.0",
      "libcairo.so.2",
      "libcairo-gobject.so.2",
      "libatk-1.0.so.0",
      "libatk-bridge-2.0.so.0",
      "libharfbuzz.so.0",
      "libfontconfig.so.1",
      "libfreetype.so.6",
      "libepoxy.so.0",
      "libX11.so.6",
      "libX11-xcb.so.1",
      "libxcb.so.1",
      "libxcb-shm.so.0",
      "libxcb-render.so.0",
      "libXext.so.6",
      "libXrender.so.1",
      "libXi.so.6",
      "libXfixes.so.3",
      "libXrandr.so.2",
      "libXcursor.so.1",
      "libXcomposite.so.1",
      "libXdamage.so.1",
      "libXinerama.so.1",
      "libXau.so.6",
      "libxkbcommon.so.0",
      "libwayland-client.so.0",
      "libwayland-cursor.so.0",
      "libwayland-egl.so.1",
      "libdbus-1.so.3",
      "libz.so.1",
      "libpng16.so.16",
      "libexpat.so.1",
  };
  return kLibraries.count(inName) != 0;
}

}  // namespace veltomark_pkl
