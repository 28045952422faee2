// Times commands round-robin: every round runs each command once, in the order
// given, so that a machine whose speed drifts affects them all alike. Prints a
// Markdown table with each command's median, fastest and slowest wall time, its
// peak resident set, and its ratio to each reference command (the median of the
// ratios taken round by round); with --delta, also how much longer than the first
// reference it took (the median of the round-by-round differences).
//   fullcycle_roundrobin [--runs N] [--warmup N] [--delta] [--ref LABEL]... COMMAND_FILE
// COMMAND_FILE has one command a line: a label, a tab, the command, and optionally a tab
// and a command run untimed before each of its runs. A command with shell syntax in it
// runs under /bin/sh -c; any other is split at spaces and started directly, so that its
// time holds no shell.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::string text;
  std::string prepare;
  std::vector<double> seconds;
  long peakKiB = 0;
  int failures = 0;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<std::string> Words(const std::string& inText) {
  if (inText.find_first_of("|&;<>()$`\\\"'*?[]~=") != std::string::npos)
    return {"/bin/sh", "-c", inText};
  std::vector<std::string> words;
  std::istringstream in(inText);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs inText once; false when it could not start or did not end with 0.
bool Run(const std::string& inText, double& outSeconds, long& outPeakKiB) {
  std::vector<std::string> words = Words(inText);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  double start = Now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  outSeconds = Now() - start;
  outPeakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> inValues) {
  if (inValues.empty()) return 0;
  std::sort(inValues.begin(), inValues.end());
  std::size_t n = inValues.size();
  return n % 2 ? inValues[n / 2] : (inValues[n / 2 - 1] + inValues[n / 2]) / 2;
}

std::string Format(double inSeconds) {
  char text[32];
  if (inSeconds < 0.1)
    std::snprintf(text, sizeof text, "%.1f ms", inSeconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", inSeconds);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, warmup = 1;
  bool delta = false;
  std::vector<std::string> references;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (arg == "--warmup" && i + 1 < argc)
      warmup = std::atoi(argv[++i]);
    else if (arg == "--delta")
      delta = true;
    else if (arg == "--ref" && i + 1 < argc)
      references.push_back(argv[++i]);
    else
      file = arg;
  }
  std::ifstream in(file);
  if (file.empty() || !in || runs < 1) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--warmup N] [--delta] [--ref LABEL]... COMMAND_FILE\n",
                 argv[0]);
    return 2;
  }
  std::vector<Command> commands;
  for (std::string line; std::getline(in, line);) {
    std::size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    std::string text = line.substr(tab + 1), prepare;
    if (std::size_t second = text.find('\t'); second != std::string::npos) {
      prepare = text.substr(second + 1);
      text.resize(second);
    }
    commands.push_back({line.substr(0, tab), text, prepare, {}, 0, 0});
  }
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < commands.size(); ++i) index[commands[i].label] = i;
  for (const std::string& reference : references) {
    if (!index.count(reference)) {
      std::fprintf(stderr, "no command labelled %s\n", reference.c_str());
      return 2;
    }
  }

  for (int round = -warmup; round < runs; ++round) {
    for (Command& command : commands) {
      double seconds = 0;
      long peakKiB = 0;
      bool ok = command.prepare.empty() || Run(command.prepare, seconds, peakKiB);
      ok = Run(command.text, seconds, peakKiB) && ok;
      if (round < 0) continue;
      if (!ok) ++command.failures;
      command.seconds.push_back(seconds);
      command.peakKiB = std::max(command.peakKiB, peakKiB);
    }
    if (isatty(STDERR_FILENO))
      std::fprintf(stderr, "\rround %d of %d", std::max(round + 1, 0), runs);
  }
  if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\n");

  std::printf("| command | median | fastest | slowest | peak RSS |");
  for (const std::string& reference : references) std::printf(" × %s |", reference.c_str());
  delta = delta && !references.empty();
  if (delta) std::printf(" over %s |", references[0].c_str());
  std::printf("\n|---|---|---|---|---|");
  for (std::size_t i = 0; i < references.size() + (delta ? 1 : 0); ++i) std::printf("---|");
  std::printf("\n");
  for (const Command& command : commands) {
    auto [fastest, slowest] = std::minmax_element(command.seconds.begin(), command.seconds.end());
    std::string label;
    for (char c : command.label) label += c == '|' ? std::string("\\|") : std::string(1, c);
    std::printf("| %s%s | %s | %s | %s | %.1f MiB |", label.c_str(),
                command.failures ? " (FAILED)" : "", Format(Median(command.seconds)).c_str(),
                Format(*fastest).c_str(), Format(*slowest).c_str(),
                static_cast<double>(command.peakKiB) / 1024.0);
    for (const std::string& reference : references) {
      const Command& base = commands[index[reference]];
      std::vector<double> ratios;
      for (std::size_t r = 0; r < command.seconds.size(); ++r)
        ratios.push_back(command.seconds[r] / base.seconds[r]);
      std::printf(" %.2f |", Median(ratios));
    }
    if (delta) {
      const Command& base = commands[index[references[0]]];
      std::vector<double> differences;
      for (std::size_t r = 0; r < command.seconds.size(); ++r)
        differences.push_back(command.seconds[r] - base.seconds[r]);
      std::printf(" %+.2f ms |", Median(differences) * 1e3);
    }
    std::printf("\n");
  }
  bool failed = std::any_of(commands.begin(), commands.end(),
                            [](const Command& c) { return c.failures > 0; });
  return failed ? 1 : 0;
}
