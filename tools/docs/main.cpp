// pkl-docs: writes the manual pages and pklpack's bash completion, made from the
// programs' command tables, into a folder: pklpack.1, pkl-open.1 and pklpack (the
// completion). Run by the build; not installed.
#include <fstream>
#include <iostream>
#include <string>

#include "tools/docs/PKLBashCompletion.h"
#include "tools/docs/PKLManPage.h"

using namespace veltomark_pkl;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pkl-docs FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  const std::pair<const char*, std::string> files[] = {
      {"pklpack.1", PKLPackManPage(PKL_DOCS_VERSION)},
      {"pkl-open.1", PKLOpenManPage(PKL_DOCS_VERSION)},
      {"pklpack", PKLPackBashCompletion()},
  };
  for (const auto& [name, text] : files) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "pkl-docs: cannot write " << path << '\n';
      return 1;
    }
  }
  return 0;
}
