/*
 * Loads ISA-L with dlopen and looks up three of its functions by name, or answers null where the
 * build names no library.
 */
#include "PKLStandard/Linux/gzip/CIsaLibrary.h"

#ifdef PKL_ISAL_SONAME
#include <dlfcn.h>
#endif

namespace veltomark_pkl {

#ifdef PKL_ISAL_SONAME
namespace {

template <typename Function>
bool Bind(void* inLibrary, const char* inName, Function& outFunction) {
  outFunction = reinterpret_cast<Function>(dlsym(inLibrary, inName));
  return outFunction != nullptr;
}

}  // namespace

const CIsaLibrary* CIsaLibrary::Get() {
  // Initialised once even when several threads arrive together; a failed load is remembered as
  // null and not tried again.
  static const CIsaLibrary* const s_Library = []() -> const CIsaLibrary* {
    void* handle = dlopen(PKL_ISAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static CIsaLibrary library;
    bool bound = Bind(handle, "isal_inflate_init", library.initInflate) &&
                 Bind(handle, "isal_inflate_stateless", library.inflateAll) &&
                 Bind(handle, "crc32_gzip_refl", library.gzipCrc32);
    // One missing function makes the whole library count as absent.
    return bound ? &library : nullptr;
  }();
  return s_Library;
}
#else
const CIsaLibrary* CIsaLibrary::Get() {
  return nullptr;
}
#endif

}  // namespace veltomark_pkl
