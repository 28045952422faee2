/* A pthread_create that always fails with EAGAIN, as when the user's task limit is
   reached, preloaded into the launcher and pklpack by the tests that they do their work
   on the threads they have. */
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  (void)thread;
  (void)attributes;
  (void)start;
  (void)argument;
  return EAGAIN;
}
