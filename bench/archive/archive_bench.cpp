// Times Compress and Extract side by side with the tools people use, round-robin in
// one run, and prints tables of medians and ratios.
//
//   build/bin/archive_bench [--scratch DIR] [--runs N] [--payloads small,large,tiny]
//   build/bin/archive_bench make-small DIR      (only writes the small payload into DIR)
//
// The payloads are made once under the scratch folder (default $TMPDIR or /tmp,
// subfolder pkl-archive-bench) from a fixed seed: "small" is 7,700 files in 154
// folders, about 200 MB, compressing about 3.7:1; "large" is 5 files, 1 GiB in all,
// about 2.8:1; "tiny" is three small files. Every contestant is a process of its own
// (ours runs as `archive_bench compress|extract`), so start-up is in every figure.
// Unpacking is timed into a fresh folder including its removal (`rm -rf`), as a
// user's wait at each start would be. Peak RSS is the largest process's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/io/CPath.h"

namespace {

using veltomark_pkl::CPKLUtil;
using veltomark_pkl::PKLEntryExists;

// Path of this executable, set at the start of main; Bench spawns it again with "compress" or
// "extract".
std::string s_Self;

// A xorshift generator: the same seed gives the same sequence on every run. The state must not be
// 0, because shifts and xors of 0 stay 0.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Text-like content from a small vocabulary, with a share of random 64-byte runs to
// lower the ratio (170 words and no random runs give about 3.7:1 under gzip -6, 256
// words and a share of 0.08 about 2.8:1).
class ContentMaker {
 public:
  // Setting the lowest bit keeps the state from being 0. The share is held in ten-thousandths, so
  // 0.08 becomes 800.
  ContentMaker(uint64_t inSeed, int inVocabulary, double inRandomShare)
      : m_Rng{inSeed | 1}, m_RandomShare(static_cast<uint64_t>(inRandomShare * 10000)) {
    // The words come from a seed of their own, whatever inSeed is, so a vocabulary of 170 words is
    // the beginning of one of 256.
    Rng vocabulary{0x9e3779b97f4a7c15ULL};
    for (int i = 0; i < inVocabulary; ++i) {
      std::string word;
      // Word lengths run from 3 to 10 letters.
      for (uint64_t n = 3 + vocabulary.Next() % 8; n > 0; --n)
        word += static_cast<char>('a' + vocabulary.Next() % 26);
      m_Words.push_back(word);
    }
  }
  // The generator runs on from one call to the next, so what a file holds depends on the calls
  // before it. Changing the order or the sizes changes all later content.
  void Fill(std::string& outBytes, size_t inSize) {
    outBytes.clear();
    while (outBytes.size() < inSize) {
      // Decided per run, not per byte. Eight words with their separators come to around 60 bytes,
      // close to the 64 of a random run, so the share holds roughly for bytes too.
      if (m_Rng.Next() % 10000 < m_RandomShare) {
        for (int i = 0; i < 64; ++i) outBytes += static_cast<char>(m_Rng.Next());
      } else {
        for (int i = 0; i < 8; ++i) {
          outBytes += m_Words[m_Rng.Next() % m_Words.size()];
          outBytes += m_Rng.Next() % 12 == 0 ? '\n' : ' ';
        }
      }
    }
    // The last run usually goes past the end; the surplus is cut off.
    outBytes.resize(inSize);
  }

 private:
  Rng m_Rng;
  uint64_t m_RandomShare;
  std::vector<std::string> m_Words;
};

void Die(const std::string& inWhat) {
  std::fprintf(stderr, "archive_bench: %s: %s\n", inWhat.c_str(), std::strerror(errno));
  std::exit(1);
}

// An existing folder is fine, so a second run can use the same scratch folder. Parents are not
// made: the caller creates them first, from the top down.
void MakeDir(const std::string& inPath) {
  if (mkdir(inPath.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + inPath);
}

void WriteAll(const std::string& inPath, const std::string& inBytes) {
  int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("open " + inPath);
  size_t done = 0;
  while (done < inBytes.size()) {
    // write may take less than it was given, so the loop goes on from where it stopped.
    ssize_t n = write(fd, inBytes.data() + done, inBytes.size() - done);
    if (n <= 0) Die("write " + inPath);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

struct Outcome {
  double seconds = 0;
  // Linux gives ru_maxrss in KiB; Compare divides by 1024 for its MiB column.
  long peakKiB = 0;
  int status = 0;
};

// Runs argv (no shell) and waits; wall time and the child's peak RSS.
Outcome Spawn(const std::vector<std::string>& inArgv, const std::string& inCwd = "") {
  std::vector<char*> argv;
  // execvp wants pointers to writable characters. They point into this copy, which is complete
  // before the first pointer is taken and does not change afterwards.
  std::vector<std::string> copy = inArgv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    // _exit leaves the stdio buffers inherited from the parent alone; exit would print their
    // pending text a second time. As in a shell, 127 means that the program could not be started.
    if (!inCwd.empty() && chdir(inCwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  // The usage covers the child and the descendants it waited for, which is how the tools started
  // by a `sh -c` script get into the peak.
  wait4(pid, &status, 0, &usage);
  Outcome out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peakKiB = usage.ru_maxrss;
  // A child killed by a signal gets a nonzero status as well, as a shell would report it: SIGKILL
  // (9) becomes 137.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// The script is parsed by sh, so paths put into it go through Quote first.
Outcome Shell(const std::string& inScript, const std::string& inCwd = "") {
  return Spawn({"/bin/sh", "-c", inScript}, inCwd);
}

// A single quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& inText) {
  std::string out = "'";
  for (char c : inText) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void RemoveTree(const std::string& inPath) {
  if (PKLEntryExists(inPath)) Spawn({"rm", "-rf", inPath});
}

// Gives -1 when the file cannot be examined.
off_t FileSize(const std::string& inPath) {
  struct stat st;
  return stat(inPath.c_str(), &st) == 0 ? st.st_size : -1;
}

bool HaveTool(const std::string& inName) {
  return Shell("command -v " + inName + " >/dev/null 2>&1").status == 0;
}

// --- payloads -------------------------------------------------------------------

void MakeSmall(const std::string& inData) {
  MakeDir(inData);
  ContentMaker maker(1, 170, 0.0);
  // Sizes are drawn from their own generator, so they stay the same if the way text is made
  // changes.
  Rng sizes{77};
  std::string bytes;
  int file = 0;
  // 14 groups of 11 parts with 50 files each make the 7,700 files; the number in the file name
  // runs on across folders.
  for (int top = 0; top < 14; ++top) {
    std::string a = inData + "/group" + std::to_string(top);
    MakeDir(a);
    for (int sub = 0; sub < 11; ++sub) {
      std::string b = a + "/part" + std::to_string(sub);
      MakeDir(b);
      for (int i = 0; i < 50; ++i, ++file) {
        // Mostly small files with a long tail: mean about 26 KB.
        uint64_t roll = sizes.Next() % 100;
        // Rolls 0 to 59 give 200 to 7,199 bytes, 60 to 94 give 7,000 to 59,999, and 95 to 99 give
        // 90,000 to 359,999. Those last 5 % of the files hold nearly half of the bytes.
        size_t size = roll < 60   ? 200 + sizes.Next() % 7000
                      : roll < 95 ? 7000 + sizes.Next() % 53000
                                  : 90000 + sizes.Next() % 270000;
        maker.Fill(bytes, size);
        WriteAll(b + "/file" + std::to_string(file) + ".txt", bytes);
      }
    }
  }
}

void MakeLarge(const std::string& inData) {
  MakeDir(inData);
  ContentMaker maker(2, 256, 0.08);
  const size_t total = size_t{1} << 30;
  // The first four make 1000 MiB, which leaves 24 MiB for the fifth.
  const size_t sizes[] = {400u << 20, 300u << 20, 200u << 20, 100u << 20, total - (1000u << 20)};
  std::string chunk;
  for (int i = 0; i < 5; ++i) {
    std::string path = inData + "/large" + std::to_string(i) + ".bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("open " + path);
    // Made in pieces of at most 8 MiB so that no file has to fit in memory; the 300 MiB file takes
    // 37 full pieces and one of 4 MiB.
    for (size_t done = 0; done < sizes[i];) {
      size_t n = std::min<size_t>(sizes[i] - done, 8 << 20);
      maker.Fill(chunk, n);
      if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) Die("write " + path);
      done += n;
    }
    close(fd);
  }
}

void MakeTiny(const std::string& inData) {
  MakeDir(inData);
  WriteAll(inData + "/hello.sh", "#!/bin/sh\necho hello\n");
  WriteAll(inData + "/readme.txt", "A tiny payload.\n");
  MakeDir(inData + "/lib");
  WriteAll(inData + "/lib/data", std::string(4000, 'd'));
}

// --- measuring ------------------------------------------------------------------

struct Contestant {
  // Also the key under which Compare collects the figures and finds the baseline, so it must be
  // unique within one list.
  std::string name;
  std::function<Outcome()> run;  // one timed run, cleaning up after itself
};

struct Figures {
  std::vector<double> seconds;
  long peakKiB = 0;
  int failures = 0;
};

// Takes a copy because it sorts. 3, 1, 2 gives 2; 1, 2, 3, 4 gives 2.5; no values give 0.
double Median(std::vector<double> inValues) {
  std::sort(inValues.begin(), inValues.end());
  size_t n = inValues.size();
  return n == 0 ? 0 : n % 2 ? inValues[n / 2] : (inValues[n / 2 - 1] + inValues[n / 2]) / 2;
}

// Round-robin: every round runs every contestant once, in order.
void Compare(const std::string& inTitle, const std::vector<Contestant>& inContestants, int inRuns,
             const std::string& inBaseline) {
  std::map<std::string, Figures> figures;
  // Results of this pass are dropped; it brings programs and input into the page cache, so that
  // the first counted round is not slower than the rest.
  for (const Contestant& c : inContestants) c.run();  // warm-up
  // Taking turns spreads a slow change in the machine's speed or load over all contestants instead
  // of charging it to one.
  for (int round = 0; round < inRuns; ++round) {
    for (const Contestant& c : inContestants) {
      Outcome out = c.run();
      Figures& f = figures[c.name];
      f.seconds.push_back(out.seconds);
      f.peakKiB = std::max(f.peakKiB, out.peakKiB);
      // The time of a failed run still counts in the figures; the row is marked instead.
      if (out.status != 0) ++f.failures;
    }
  }
  // A name that is not in the list gives an empty entry and a base of 0; the ratio column then
  // prints 0 rather than dividing by it.
  double base = Median(figures[inBaseline].seconds);
  std::printf("\n%s (median of %d, round-robin)\n\n", inTitle.c_str(), inRuns);
  std::printf("| command | median s | min s | max s | x %s | peak RSS MiB |\n", inBaseline.c_str());
  std::printf("|---|---|---|---|---|---|\n");
  for (const Contestant& c : inContestants) {
    const Figures& f = figures[c.name];
    // Needs at least one value, as lo and hi are dereferenced below; main keeps the number of runs
    // at 1 or more.
    auto [lo, hi] = std::minmax_element(f.seconds.begin(), f.seconds.end());
    double median = Median(f.seconds);
    std::printf("| %s%s | %.3f | %.3f | %.3f | %.2f | %.1f |\n", c.name.c_str(),
                f.failures ? " (FAILED)" : "", median, *lo, *hi, base > 0 ? median / base : 0,
                static_cast<double>(f.peakKiB) / 1024.0);
  }
  std::fflush(stdout);
}

// Makes the payload if it is not there yet, prints the archive sizes, then times packing and
// unpacking. The payload stays for later runs, while the work folder is emptied at the start and
// removed at the end.
void Bench(const std::string& inScratch, const std::string& inName, int inRuns) {
  std::string payload = inScratch + "/payload-" + inName;
  std::string data = payload + "/Data";
  std::string ready = payload + "/.ready";
  // The marker is written after everything else, so a payload whose making was interrupted has
  // none and is made again from scratch.
  if (!PKLEntryExists(ready)) {
    RemoveTree(payload);
    MakeDir(payload);
    std::printf("making the %s payload...\n", inName.c_str());
    std::fflush(stdout);
    if (inName == "small") MakeSmall(data);
    if (inName == "large") MakeLarge(data);
    if (inName == "tiny") MakeTiny(data);
    WriteAll(ready, "");
  }
  std::string work = inScratch + "/work-" + inName;
  RemoveTree(work);
  MakeDir(work);
  // Written by the size check below and again by each run of our Compress; the extract contestants
  // that unpack an archive all read this one.
  std::string ours = work + "/ours.tgz";
  std::string theirs = work + "/tar.tgz";
  std::string plainTar = work + "/plain.tar";

  // Sizes: ours against gzip -6 of the same tree's tar stream.
  if (Spawn({s_Self, "compress", data, ours}).status != 0) Die("compress failed");
  // Run from the payload folder so that the names in the archive start with Data rather than with
  // the scratch path.
  Shell("tar -cf " + Quote(plainTar) + " Data", payload);
  Shell("gzip -6 -c " + Quote(plainTar) + " > " + Quote(work + "/plain.tar.gz"));
  off_t raw = FileSize(plainTar), ourSize = FileSize(ours),
        gzipSize = FileSize(work + "/plain.tar.gz");
  std::printf(
      "\n== payload %s: tar stream %.1f MB; ours %.1f MB, gzip -6 %.1f MB "
      "(ours/gzip-6 = %.4f, ratio %.2f:1)\n",
      inName.c_str(), raw / 1e6, ourSize / 1e6, gzipSize / 1e6,
      static_cast<double>(ourSize) / static_cast<double>(gzipSize),
      static_cast<double>(raw) / static_cast<double>(ourSize));
  // Just its size was needed, and for the large payload it takes over 1 GiB of disk.
  unlink(plainTar.c_str());

  // The lambdas refer to locals of this function, so they must not outlive it. Each run overwrites
  // the archive of the one before, which leaves nothing to clean up.
  std::vector<Contestant> compress = {
      {"ours Compress",
       [&] {
         return Spawn({s_Self, "compress", data, ours});
       }},
      {"tar -czf", [&] { return Shell("tar -czf " + Quote(theirs) + " Data", payload); }},
  };
  // Optional tools are left out of the table when they are not installed.
  if (HaveTool("pigz"))
    compress.push_back({"tar -c | pigz", [&] {
                          return Shell("tar -cf - Data | pigz -6 > " + Quote(theirs), payload);
                        }});
  Compare("Compress, payload " + inName, compress, inRuns, "tar -czf");

  std::string out = work + "/out";
  auto unpack = [&](const std::string& inScript) {
    // The script is captured by value: the parameter is gone by the time Compare runs the lambda.
    return [&, inScript] {
      // Clearing and making the folder happen before Shell starts its clock; the removal at the
      // end is part of the script and is timed.
      RemoveTree(out);
      MakeDir(out);
      std::string script = inScript + " && rm -rf " + Quote(out);
      return Shell(script, out);
    };
  };
  std::string a = Quote(ours);
  std::vector<Contestant> extract = {
      {"ours Extract",
       [&] {
         RemoveTree(out);
         // Unpacking and removal are two processes here, so one clock spans both and replaces the
         // time that Spawn measured for the first. Status and peak memory remain those of the
         // extraction.
         auto start = std::chrono::steady_clock::now();
         Outcome o = Spawn({s_Self, "extract", ours, out});
         Outcome rm = Spawn({"rm", "-rf", out});
         o.seconds =
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         (void)rm;
         return o;
       }},
      {"tar -xzf", unpack("tar -xzf " + a)},
  };
  if (HaveTool("bsdtar")) extract.push_back({"bsdtar -xf", unpack("bsdtar -xf " + a)});
  if (HaveTool("pigz"))
    extract.push_back({"pigz -dc | tar -x", unpack("pigz -dc " + a + " | tar -xf -")});
  // Decompression alone, with no files written or removed: what remains of the other rows is
  // mostly the cost of the file system.
  extract.push_back(
      {"gzip -dc >/dev/null", [&] { return Shell("gzip -dc " + a + " >/dev/null"); }});
  extract.push_back({"cp -a + rm -rf", [&] {
                       // The folder must be absent, not just empty: cp would otherwise put the
                       // tree into out/Data.
                       RemoveTree(out);
                       return Shell("cp -a " + Quote(data) + " " + Quote(out) + " && rm -rf " +
                                    Quote(out));
                     }});
  Compare("Extract (unpack into a fresh folder, then rm -rf), payload " + inName, extract, inRuns,
          "tar -xzf");
  RemoveTree(work);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> self(4096);
  // readlink adds no terminating zero, so the string is built from the returned length. When the
  // link cannot be read, argv[0] has to do.
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  s_Self = length > 0 ? std::string(self.data(), static_cast<size_t>(length)) : argv[0];
  // The small payload alone, for the benchmarks of other parts (bench/update).
  if (argc == 3 && std::strcmp(argv[1], "make-small") == 0) {
    MakeSmall(argv[2]);
    return 0;
  }
  // The two modes Bench spawns. They come before the option loop, which would answer these
  // arguments with the usage text.
  if (argc == 4 && std::strcmp(argv[1], "compress") == 0)
    return CPKLUtil::Compress(argv[2], argv[3]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "extract") == 0)
    return CPKLUtil::Extract(argv[2], argv[3]) ? 0 : 1;

  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only as an absolute path; when it is unset, empty or relative, /tmp is used.
  std::string scratch = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/pkl-archive-bench";
  int runs = 5;
  std::string payloads = "tiny,small,large";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which becomes one run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--payloads" && i + 1 < argc) {
      payloads = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--scratch DIR] [--runs N] [--payloads small,large,tiny]\n",
                   argv[0]);
      return 2;
    }
  }
  MakeDir(scratch);
  std::stringstream list(payloads);
  // Payloads run in the order given, each with its own two tables.
  for (std::string name; std::getline(list, name, ',');) Bench(scratch, name, runs);
  return 0;
}
