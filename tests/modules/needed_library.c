/* A shared library that the program needs_library.c links with, so that the tests have a
   program whose library can be left out of a payload. */
__attribute__((visibility("default"))) int pkltest_needed(void) {
  return 0;
}
