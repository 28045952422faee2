// Reproduces a folder tree elsewhere with the same names, modes, modification times,
// extended attributes and symbolic links, so that an archive of the copy equals an
// archive of the original. Files are hard-linked where the file system allows it
// (unless the options say otherwise), else cloned (reflink), else copied; the original is only
// read. Links are never followed.
#pragma once

#include <sys/types.h>

#include <string>

namespace veltomark_pkl {

struct PKLPackTreeMirrorOptions {
  // Hard links suit a stage that is only read and then removed; a copy that stays
  // (in the bundle) must not share its files with the original.
  bool hardLinks = true;
  // A folder (by device and inode) that is left out wherever it is met: the
  // scratch folder, when it lies inside the tree being mirrored.
  dev_t skipDevice = 0;
  ino_t skipInode = 0;
  bool skip = false;
};

// inDestination must not exist; it is made as a copy of the folder inSource. False,
// with a message naming the offending path, on the first failure (what was made so
// far stays; the caller removes it with its scratch folder).
bool PKLPackMirrorTree(const std::string& inSource, const std::string& inDestination,
                       const PKLPackTreeMirrorOptions& inOptions, std::string& outError);

// Removes a tree made by PKLPackMirrorTree (or any scratch tree) without changing
// the metadata of any file in it, since its files may be hard links shared with the
// original: only folders are made writable on the way. Links are removed, never
// followed. Best effort; reports nothing.
void PKLPackRemoveTree(const std::string& inPath);

// Copies one regular file's bytes (cloned where the file system can) into a new file
// inDestination with mode inMode. False, with a message, on failure.
bool PKLPackCopyFile(const std::string& inSource, const std::string& inDestination, mode_t inMode,
                     std::string& outError);

}  // namespace veltomark_pkl
