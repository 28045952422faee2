// pklpack keygen and the key files create --sign and verify --key read.
#include "tools/pklpack/PKLPackKeyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CNewFile.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

// Creates inPath, which must not exist, with inText and mode inMode as it stands,
// whatever the umask.
bool CreateExclusive(const std::string& inPath, const std::string& inText, mode_t inMode,
                     std::string& outError) {
  if (WriteNewFile(inPath, inText, inMode, {.exactMode = true, .flushed = true})) return true;
  outError = PKLPackErrnoMessage(inPath);
  return false;
}

}  // namespace

bool PKLPackKeygen(const PKLPackArguments& inArguments, std::ostream& outText,
                   std::string& outError) {
  const std::string& keyFile = inArguments.operands.at(0);
  CResult<std::unique_ptr<CEd25519SecretKey>> generated = CEd25519SecretKey::Generate();
  if (!generated) {
    outError = generated.failure().Line();
    return false;
  }
  std::unique_ptr<CEd25519SecretKey> key = std::move(*generated);
  const std::string publicFile = keyFile + ".pub";
  const std::string publicLine = CPublicKeyLine(key->PublicKey());
  struct stat info;
  if (lstat(publicFile.c_str(), &info) == 0) {
    outError = publicFile + " exists already";
    return false;
  }
  std::string secretText = CSecretKeyText(*key);
  bool made = CreateExclusive(keyFile, secretText, 0600, outError);
  explicit_bzero(secretText.data(), secretText.size());
  if (!made) return false;
  if (!CreateExclusive(publicFile, publicLine + "\n", 0644, outError)) {
    unlink(keyFile.c_str());
    return false;
  }
  outText << publicLine << "\n# fingerprint: " << CPublicKeyFingerprint(key->PublicKey()) << '\n';
  return true;
}

std::unique_ptr<CEd25519SecretKey> ReadPKLPackSecretKey(const std::string& inKeyFile,
                                                        std::string& outError) {
  CUniqueFd fd(open(inKeyFile.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd.IsValid() || fstat(fd.Get(), &info) != 0) {
    outError = PKLPackErrnoMessage(inKeyFile);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    outError = inKeyFile + ": not a key file";
    return nullptr;
  }
  if ((info.st_mode & 077) != 0) {
    outError = inKeyFile + ": other users may read this secret key; make it mode 0600";
    return nullptr;
  }
  std::optional<std::string> text = ReadWholeDescriptor(fd.Get());
  std::unique_ptr<CEd25519SecretKey> key = text ? CParseSecretKeyText(*text) : nullptr;
  if (text) explicit_bzero(text->data(), text->size());
  if (!key) outError = inKeyFile + ": not a secret key file";
  return key;
}

std::optional<CEd25519PublicKey> ReadPKLPackPublicKey(const std::string& inPath,
                                                      std::string& outError) {
  std::optional<std::string> text = ReadWholeFile(inPath);
  if (!text) {
    outError = PKLPackErrnoMessage(inPath);
    return std::nullopt;
  }
  CTrustedKeyList list = CParseTrustedKeys(*text);
  if (list.keys.size() != 1 || !list.malformedLines.empty()) {
    outError = inPath + ": not one public key";
    return std::nullopt;
  }
  return list.keys.front();
}

}  // namespace veltomark_pkl
