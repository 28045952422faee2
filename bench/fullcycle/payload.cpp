// Writes a deterministic payload tree for the full-cycle benchmark: FILES files of
// TOTAL bytes in all, in folders of 40, each file made of 4 KiB pieces that are
// random bytes (RANDOM in a thousand of them), a repeat of the piece before (REPEAT
// in a thousand) or text of made-up words, so that gzip shrinks the whole to a
// chosen share. The same arguments always give the same bytes.
//   fullcycle_payload DIR FILES TOTAL RANDOM_PER_MILLE REPEAT_PER_MILLE SEED
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 4096;
constexpr int kFilesPerFolder = 40;

bool WriteAll(int inFd, const char* inData, std::size_t inLength) {
  while (inLength > 0) {
    ssize_t put = write(inFd, inData, inLength);
    if (put <= 0) return false;
    inData += put;
    inLength -= static_cast<std::size_t>(put);
  }
  return true;
}

class Content {
 public:
  Content(std::uint64_t inSeed, unsigned inRandomPerMille, unsigned inRepeatPerMille)
      : m_Random(inSeed), m_RandomPerMille(inRandomPerMille), m_RepeatPerMille(inRepeatPerMille) {
    std::uniform_int_distribution<int> length(2, 11), letter(0, 25);
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      for (int n = length(m_Random); n > 0; --n) word += static_cast<char>('a' + letter(m_Random));
      m_Words.push_back(word);
    }
  }

  // outPiece holds the piece before on entry.
  void Fill(char* outPiece) {
    unsigned draw = std::uniform_int_distribution<unsigned>(0, 999)(m_Random);
    if (draw >= m_RandomPerMille && draw < m_RandomPerMille + m_RepeatPerMille) return;
    if (draw < m_RandomPerMille) {
      for (std::size_t i = 0; i < kPiece; i += 8) {
        std::uint64_t value = m_Random();
        for (std::size_t k = 0; k < 8; ++k) outPiece[i + k] = static_cast<char>(value >> (8 * k));
      }
      return;
    }
    // Words drawn with a skewed frequency, as in real text.
    std::size_t at = 0;
    std::exponential_distribution<double> rank(1.0 / 700);
    while (at < kPiece) {
      std::size_t index = static_cast<std::size_t>(rank(m_Random)) % m_Words.size();
      const std::string& word = m_Words[index];
      for (std::size_t k = 0; k < word.size() && at < kPiece; ++k) outPiece[at++] = word[k];
      if (at < kPiece) outPiece[at++] = (m_Random() % 13 == 0) ? '\n' : ' ';
    }
  }

  std::mt19937_64& Random() { return m_Random; }

 private:
  std::mt19937_64 m_Random;
  unsigned m_RandomPerMille;
  unsigned m_RepeatPerMille;
  std::vector<std::string> m_Words;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DIR FILES TOTAL RANDOM_PER_MILLE REPEAT_PER_MILLE SEED\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long files = std::atol(argv[2]);
  const double total = std::atof(argv[3]);
  const unsigned randomPerMille = static_cast<unsigned>(std::atoi(argv[4]));
  const unsigned repeatPerMille = static_cast<unsigned>(std::atoi(argv[5]));
  Content content(std::strtoull(argv[6], nullptr, 10), randomPerMille, repeatPerMille);
  if (files <= 0 || total <= 0) return 2;

  // File sizes: log-normal, scaled so that they add up to TOTAL.
  std::lognormal_distribution<double> spread(0.0, 1.5);
  std::vector<double> weights(static_cast<std::size_t>(files));
  double sum = 0;
  for (double& weight : weights) sum += weight = spread(content.Random());
  std::vector<std::uint64_t> sizes;
  for (double weight : weights) sizes.push_back(static_cast<std::uint64_t>(weight / sum * total));

  mkdir(dir.c_str(), 0755);
  std::vector<char> piece(kPiece, ' ');
  for (long i = 0; i < files; ++i) {
    std::string folder = dir;
    if (files > 1) {
      long group = i / kFilesPerFolder;
      folder += "/d" + std::to_string(group / 16);
      mkdir(folder.c_str(), 0755);
      folder += "/d" + std::to_string(group % 16);
      mkdir(folder.c_str(), 0755);
    }
    std::string path = folder + "/f" + std::to_string(i) + ".dat";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    for (std::uint64_t left = sizes[static_cast<std::size_t>(i)]; left > 0;) {
      content.Fill(piece.data());
      std::size_t length = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
      if (!WriteAll(fd, piece.data(), length)) {
        std::perror(path.c_str());
        return 1;
      }
      left -= length;
    }
    close(fd);
  }
  return 0;
}
