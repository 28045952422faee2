/* A program that needs libpkltest_needed.so (needed_library.c) and nothing else of its own:
   copied into a payload without it, the dynamic loader refuses to start it (127). */
int pkltest_needed(void);

int main(void) {
  return pkltest_needed();
}
