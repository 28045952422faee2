// The example program `make demo` packs into a bundle: it shows where it runs from,
// what arguments the launcher gave it and which bundle started it.
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  std::cout << "hello: my path is " << (argc > 0 ? argv[0] : "(none)") << '\n';
  std::cout << "hello: " << (argc > 0 ? argc - 1 : 0) << " argument(s)\n";
  for (int i = 1; i < argc; ++i) std::cout << "hello:   [" << i << "] \"" << argv[i] << "\"\n";
  const char* bundle = std::getenv("PKL_BUNDLE_PATH");
  std::cout << "hello: PKL_BUNDLE_PATH=" << (bundle ? bundle : "(not set)") << '\n';
  return 0;
}
