// The ICU converter calls of a statically linked libxml2, answered by the shared ICU
// loaded on first use. libxml2 asks iconv first and ICU only for an encoding iconv does
// not know, so a process that never meets such an encoding never loads ICU, nor the
// C++ runtime it brings. Without ICU installed, such an encoding is simply unknown.
// Linked into the launcher only, in place of ICU itself: nothing else may define these.
#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uvernum.h>

namespace {

// The exported name of an ICU function: its macro carries the version suffix.
#define PKL_ICU_SYMBOL_TEXT(name) #name
#define PKL_ICU_SYMBOL(name) PKL_ICU_SYMBOL_TEXT(name)

struct CICUConverters {
  decltype(&ucnv_open) open = nullptr;
  decltype(&ucnv_close) close = nullptr;
  decltype(&ucnv_convertEx) convertEx = nullptr;
  decltype(&ucnv_setFromUCallBack) setFromUCallBack = nullptr;
  decltype(&ucnv_setToUCallBack) setToUCallBack = nullptr;
  decltype(&UCNV_FROM_U_CALLBACK_STOP) fromUStop = nullptr;
  decltype(&UCNV_TO_U_CALLBACK_STOP) toUStop = nullptr;
};

template <typename Function>
bool Bind(void* inLibrary, const char* inName, Function& outFunction) {
  outFunction = reinterpret_cast<Function>(dlsym(inLibrary, inName));
  return outFunction != nullptr;
}

// The shared ICU's converters, or null when it cannot be loaded. Loaded once; it stays.
const CICUConverters* Converters() {
  static const CICUConverters* const s_Converters = []() -> const CICUConverters* {
    void* library = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static CICUConverters converters;
    bool bound =
        Bind(library, PKL_ICU_SYMBOL(ucnv_open), converters.open) &&
        Bind(library, PKL_ICU_SYMBOL(ucnv_close), converters.close) &&
        Bind(library, PKL_ICU_SYMBOL(ucnv_convertEx), converters.convertEx) &&
        Bind(library, PKL_ICU_SYMBOL(ucnv_setFromUCallBack), converters.setFromUCallBack) &&
        Bind(library, PKL_ICU_SYMBOL(ucnv_setToUCallBack), converters.setToUCallBack) &&
        Bind(library, PKL_ICU_SYMBOL(UCNV_FROM_U_CALLBACK_STOP), converters.fromUStop) &&
        Bind(library, PKL_ICU_SYMBOL(UCNV_TO_U_CALLBACK_STOP), converters.toUStop);
    return bound ? &converters : nullptr;
  }();
  return s_Converters;
}

bool Failed(UErrorCode* inError) {
  return inError == nullptr || U_FAILURE(*inError);
}

}  // namespace

U_CAPI UConverter* U_EXPORT2 ucnv_open(const char* converterName, UErrorCode* err) {
  if (Failed(err)) return nullptr;
  const CICUConverters* icu = Converters();
  if (!icu) {
    *err = U_FILE_ACCESS_ERROR;
    return nullptr;
  }
  return icu->open(converterName, err);
}

// A converter exists only if ucnv_open made one, so the calls below find ICU loaded.
U_CAPI void U_EXPORT2 ucnv_close(UConverter* converter) {
  if (converter) Converters()->close(converter);
}

U_CAPI void U_EXPORT2 ucnv_convertEx(UConverter* targetCnv, UConverter* sourceCnv, char** target,
                                     const char* targetLimit, const char** source,
                                     const char* sourceLimit, UChar* pivotStart,
                                     UChar** pivotSource, UChar** pivotTarget,
                                     const UChar* pivotLimit, UBool reset, UBool flush,
                                     UErrorCode* pErrorCode) {
  if (Failed(pErrorCode)) return;
  Converters()->convertEx(targetCnv, sourceCnv, target, targetLimit, source, sourceLimit,
                          pivotStart, pivotSource, pivotTarget, pivotLimit, reset, flush,
                          pErrorCode);
}

U_CAPI void U_EXPORT2 ucnv_setFromUCallBack(UConverter* converter,
                                            UConverterFromUCallback newAction,
                                            const void* newContext,
                                            UConverterFromUCallback* oldAction,
                                            const void** oldContext, UErrorCode* err) {
  if (Failed(err)) return;
  Converters()->setFromUCallBack(converter, newAction, newContext, oldAction, oldContext, err);
}

U_CAPI void U_EXPORT2 ucnv_setToUCallBack(UConverter* converter, UConverterToUCallback newAction,
                                          const void* newContext, UConverterToUCallback* oldAction,
                                          const void** oldContext, UErrorCode* err) {
  if (Failed(err)) return;
  Converters()->setToUCallBack(converter, newAction, newContext, oldAction, oldContext, err);
}

// The stop actions are handed to ICU by address and called back by it.
U_CAPI void U_EXPORT2 UCNV_FROM_U_CALLBACK_STOP(const void* context,
                                                UConverterFromUnicodeArgs* fromUArgs,
                                                const UChar* codeUnits, int32_t length,
                                                UChar32 codePoint, UConverterCallbackReason reason,
                                                UErrorCode* err) {
  Converters()->fromUStop(context, fromUArgs, codeUnits, length, codePoint, reason, err);
}

U_CAPI void U_EXPORT2 UCNV_TO_U_CALLBACK_STOP(const void* context, UConverterToUnicodeArgs* toUArgs,
                                              const char* codeUnits, int32_t length,
                                              UConverterCallbackReason reason, UErrorCode* err) {
  Converters()->toUStop(context, toUArgs, codeUnits, length, reason, err);
}
