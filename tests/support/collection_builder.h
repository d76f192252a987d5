// Random collections for differential runs: a seed gives the same files, byte for byte, in
// every format the tool reads, sound and damaged, loose and zipped, with a datfile and a have
// file that identify some of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace quindle::test {

enum class CollectionKind : uint8_t {
  LOOSE_MIX,     // every format, names in mixed letter case, a hidden file, a directory image
  MANY_MEMBERS,  // archives of many members, stored and deflated, some skipped
  DAMAGED,       // readers and the ZIP code report on both streams; status-32 archives
  SUBDIRS,       // images in subdirectories one and two levels down, hidden ones
  DATABASE,      // duplicates, a datfile naming some images, a have file holding some
};

struct Collection {
  // By relative path ('/' separators); a path ending in '/' is an empty directory.
  std::map<std::string, Bytes> files;
};

// A collection of `kind` drawn from `seed`. With `database`, it also holds C64.dat (identifying
// about half the distinct images, some under one title) and often C64have.dat.
Collection make_collection(CollectionKind kind, uint32_t seed, bool database);

// Writes the collection into `dir`.
void write_collection(const TempDir& dir, const Collection& collection);

// A collection whose rename run fills standard output within its second image: a.prg
// (identified), m.zip (100 members in a method quindle does not extract, each reported on
// standard output: more than the C library holds back) and z.zip (identified, but never reached
// once the output has failed), with its C64.dat.
struct OutputFillingCollection {
  Bytes a, z, m_zip, z_zip;
  std::string dat;
};
OutputFillingCollection write_output_filling_collection(const TempDir& dir);
// The tree a rename run of it leaves when its output fails within m.zip: a.prg moved and
// remembered, z.zip never reached.
std::map<std::string, Bytes> tree_after_output_failed(const OutputFillingCollection& c);
// The standard error of that rename run (-cc -r): the banner, the passes up to m.zip, `stop`
// (what the run says when its output fails), then the unload and the summary of a run stopped
// after two of its three images.
std::string err_after_output_failed(const TempDir& dir, const std::string& stop);

}  // namespace quindle::test
