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
#include "tools/pklpack/PKLPackFailure.h"

namespace veltomark_pkl {

namespace {

// Creates inPath, which must not exist, with inText and mode inMode as it stands,
// whatever the umask.
std::optional<CFailure> CreateExclusive(const std::string& inPath, const std::string& inText,
                                        mode_t inMode) {
  if (WriteNewFile(inPath, inText, inMode, {.exactMode = true, .flushed = true}))
    return std::nullopt;
  return CFailure(CFailureKind::system, errno, inPath);
}

}  // namespace

std::optional<PKLPackFailure> PKLPackKeygen(const PKLPackArguments& inArguments,
                                            std::ostream& outText) {
  // The secret key goes to the path given and the public key beside it with ".pub" added: "me.key"
  // gives "me.key.pub".
  const std::string& keyFile = inArguments.operands.at(0);
  CResult<std::unique_ptr<CEd25519SecretKey>> generated = CEd25519SecretKey::Generate();
  if (!generated) return generated.failure();
  std::unique_ptr<CEd25519SecretKey> key = std::move(*generated);
  const std::string publicFile = keyFile + ".pub";
  const std::string publicLine = CPublicKeyLine(key->PublicKey());
  struct stat info;
  // Looked up before the secret is written, so a leftover public file stops the command with
  // nothing created. lstat also counts a dangling link as existing.
  if (lstat(publicFile.c_str(), &info) == 0) return PKLPackBadInput(publicFile + " exists already");
  std::string secretText = CSecretKeyText(*key);
  std::optional<CFailure> failure = CreateExclusive(keyFile, secretText, 0600);
  // Wiped before the result is looked at, so the text is cleared on failure too; errno is already
  // held in failure.
  explicit_bzero(secretText.data(), secretText.size());
  if (failure) return *failure;
  if ((failure = CreateExclusive(publicFile, publicLine + "\n", 0644))) {
    // A secret key without its public file would make the next run fail on the existing path, so
    // the pair is made whole or not at all.
    unlink(keyFile.c_str());
    return *failure;
  }
  outText << publicLine << "\n# fingerprint: " << CPublicKeyFingerprint(key->PublicKey()) << '\n';
  return std::nullopt;
}

CResult<std::unique_ptr<CEd25519SecretKey>> ReadPKLPackSecretKey(const std::string& inKeyFile) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The checks below
  // use fstat on this descriptor, so they judge the very file that is then read.
  CUniqueFd fd(open(inKeyFile.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd.IsValid() || fstat(fd.Get(), &info) != 0)
    return CFailure(CFailureKind::system, errno, inKeyFile);
  if (!S_ISREG(info.st_mode)) return PKLPackBadInput(inKeyFile, "not a key file");
  // No group or other bit may be set: 0640 & 077 is 040 and is refused, while 0600 and 0400 give
  // 0.
  if ((info.st_mode & 077) != 0)
    return PKLPackBadInput(inKeyFile, "other users may read this secret key; make it mode 0600");
  std::optional<std::string> text = ReadWholeDescriptor(fd.Get());
  if (!text) return CFailure(CFailureKind::system, errno, inKeyFile);
  std::unique_ptr<CEd25519SecretKey> key = CParseSecretKeyText(*text);
  // Cleared before the parse result is tested, so text that is no key is wiped as well.
  explicit_bzero(text->data(), text->size());
  if (!key) return PKLPackBadInput(inKeyFile, "not a secret key file");
  return key;
}

CResult<CEd25519PublicKey> ReadPKLPackPublicKey(const std::string& inPath) {
  std::optional<std::string> text = ReadWholeFile(inPath);
  if (!text) return CFailure(CFailureKind::system, errno, inPath);
  CTrustedKeyList list = CParseTrustedKeys(*text);
  // An empty file, two keys, or one key beside a malformed line all fail here, so front() has
  // exactly one key to return.
  if (list.keys.size() != 1 || !list.malformedLines.empty())
    return PKLPackBadInput(inPath, "not one public key");
  return list.keys.front();
}

}  // namespace veltomark_pkl
