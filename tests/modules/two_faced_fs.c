/* A file server with a file of two faces (two_faces.h): a read-only FUSE file system
   showing the folder TWO_FACED_SOURCE, in which the file at the relative path
   TWO_FACED_FILE is read directly (no page cache, so every read reaches the server)
   and given its faces. Runs in the foreground until unmounted:
     pkltest_two_faced_fs MOUNTPOINT */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>

#include "two_faces.h"

static char s_Source[4096];
static struct TwoFaces s_Faces;
static int s_Ready;
static pthread_mutex_t s_Made = PTHREAD_MUTEX_INITIALIZER;

static void Backing(const char* inPath, char* outPath) {
  snprintf(outPath, 4096, "%s%s", s_Source, inPath);
}

static int IsTheFile(const char* inPath) {
  const char* name = TwoFacesEnv("TWO_FACED_FILE");
  return name && inPath[0] == '/' && strcmp(inPath + 1, name) == 0;
}

static int GetAttr(const char* inPath, struct stat* outInfo, struct fuse_file_info* inFile) {
  (void)inFile;
  char path[4096];
  Backing(inPath, path);
  return lstat(path, outInfo) == 0 ? 0 : -errno;
}

static int ReadLink(const char* inPath, char* outTarget, size_t inSize) {
  char path[4096];
  Backing(inPath, path);
  ssize_t length = readlink(path, outTarget, inSize - 1);
  if (length < 0) return -errno;
  outTarget[length] = '\0';
  return 0;
}

static int ReadDir(const char* inPath, void* ioBuffer, fuse_fill_dir_t inFill, off_t inOffset,
                   struct fuse_file_info* inFile, enum fuse_readdir_flags inFlags) {
  (void)inOffset, (void)inFile, (void)inFlags;
  char path[4096];
  Backing(inPath, path);
  DIR* dir = opendir(path);
  if (!dir) return -errno;
  for (struct dirent* entry; (entry = readdir(dir));) inFill(ioBuffer, entry->d_name, NULL, 0, 0);
  closedir(dir);
  return 0;
}

static int Open(const char* inPath, struct fuse_file_info* ioFile) {
  if ((ioFile->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char path[4096];
  Backing(inPath, path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ioFile->fh = (uint64_t)fd;
  if (IsTheFile(inPath)) {
    ioFile->direct_io = 1;
    struct stat info;
    pthread_mutex_lock(&s_Made);
    if (!s_Ready && fstat(fd, &info) == 0) s_Ready = TwoFacesInit(&s_Faces, info.st_size);
    pthread_mutex_unlock(&s_Made);
  }
  return 0;
}

static int Read(const char* inPath, char* outData, size_t inSize, off_t inOffset,
                struct fuse_file_info* inFile) {
  ssize_t got = pread((int)inFile->fh, outData, inSize, inOffset);
  if (got < 0) return -errno;
  if (got > 0 && s_Ready && IsTheFile(inPath))
    TwoFacesApply(&s_Faces, (unsigned char*)outData, got, inOffset, pread);
  return (int)got;
}

static int Release(const char* inPath, struct fuse_file_info* inFile) {
  (void)inPath;
  close((int)inFile->fh);
  return 0;
}

static void Destroy(void* inData) {
  (void)inData;
  if (s_Ready) TwoFacesReport(&s_Faces);
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .readlink = ReadLink,
    .open = Open,
    .read = Read,
    .release = Release,
    .readdir = ReadDir,
    .destroy = Destroy,
};

int main(int argc, char** argv) {
  const char* source = TwoFacesEnv("TWO_FACED_SOURCE");
  if (argc != 2 || !source) {
    fprintf(stderr, "usage: TWO_FACED_SOURCE=DIR %s MOUNTPOINT\n", argv[0]);
    return 2;
  }
  snprintf(s_Source, sizeof s_Source, "%s", source);
  char* fuseArgv[] = {argv[0], "-f", "-o", "ro,default_permissions,allow_other", argv[1], NULL};
  return fuse_main(5, fuseArgv, &kOperations, NULL);
}
