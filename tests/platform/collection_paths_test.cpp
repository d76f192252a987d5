// Paths of the collection: a path as a run names it, taken below the base directory or refused;
// and the operations below the base, which never leave it whatever the path says.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/e2e.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

TEST(CollectionPaths, APathAsTheRunNamesItIsTakenBelowTheBase) {
  const std::string base = separated("<S>games<S>c64<S>");
  struct Case {
    std::string path;
    std::optional<std::string> below;
  };
  const Case cases[] = {
      {base + "x.prg", "x.prg"},
      {base + separated("sub<S>x.prg"), separated("sub<S>x.prg")},
      {"x.prg", "x.prg"},
      {separated(".<S>x.prg"), "x.prg"},
      {separated("sub<S>ren<S>x.prg"), separated("sub<S>ren<S>x.prg")},
      {separated("<S>games<S><S>c64<S>x.prg"), "x.prg"},       // the base by another spelling
      {separated("<S>games<S>c64<S><S>x.prg"), std::nullopt},  // an empty component
      {separated("..<S>x.prg"), std::nullopt},
      {separated("sub<S>..<S>x.prg"), std::nullopt},
      {separated("<S>games<S>x.prg"), std::nullopt},
      {separated("<S>games<S>c64<S>..<S>x.prg"), std::nullopt},
      {separated("<S>elsewhere<S>x.prg"), std::nullopt},
      {base, std::nullopt},
      {separated("sub<S><S>x.prg"), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::relative_to_base(base, c.path), c.below);
  }
}

TEST(CollectionPaths, WhatLiesBelowTheBaseByItsText) {
  const std::string base = separated("<S>games<S>c64<S>");
  EXPECT_TRUE(platform::lexically_below(base, "cache"));
  EXPECT_TRUE(platform::lexically_below(base, separated(".<S>cache")));
  EXPECT_TRUE(platform::lexically_below(base, separated("sub<S>..<S>cache")));
  EXPECT_TRUE(platform::lexically_below(base, separated("..<S>c64<S>cache")));
  EXPECT_TRUE(platform::lexically_below(base, "."));
  EXPECT_FALSE(platform::lexically_below(base, ".."));
  EXPECT_FALSE(platform::lexically_below(base, separated("..<S>cache")));
  EXPECT_FALSE(platform::lexically_below(base, separated("..<S>c64x")));
  EXPECT_FALSE(platform::lexically_below(base, separated("<S>tmp<S>cache")));
}

// Whatever path an operation below the base is given, it stays below it: a path that names no
// place there is refused before anything is touched.
TEST(CollectionPaths, OperationsBelowTheBaseRefuseOtherPaths) {
  TempDir root;
  root.make_dir("coll");
  root.write("coll/a.prg", "a");
  root.write("victim.prg", "v");
  const fs::path previous = fs::current_path();
  fs::current_path(root.path() / "coll");
  platform::Platform& os = platform::native();
  {
    const platform::BaseDirectory base = os.open_base_directory();
    EXPECT_FALSE(base.path().empty());
    for (const std::string& path :
         {separated("..<S>victim.prg"), (root.path() / "victim.prg").string(), std::string(),
          separated("sub<S><S>x"), separated(".<S>a.prg")}) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(os.make_directory_in(base, path));
      EXPECT_NE(os.rename_in(base, "a.prg", path), platform::RenameResult::OK);
      EXPECT_NE(os.rename_in(base, path, "b.prg"), platform::RenameResult::OK);
      EXPECT_FALSE(os.remove_file_in(base, path));
      EXPECT_NE(os.append_line_in(base, path, "line\n"), 0);
      EXPECT_FALSE(os.create_file_in(base, path, "x", false).created);
      EXPECT_EQ(os.open_file_source_in(base, path), nullptr);
    }
    // Within it, all goes as ever.
    EXPECT_TRUE(os.make_directory_in(base, "ren"));
    EXPECT_EQ(os.rename_in(base, "a.prg", separated("ren<S>A.prg")), platform::RenameResult::OK);
    EXPECT_EQ(os.append_line_in(base, "log", "one\n"), 0);
  }
  fs::current_path(previous);
  EXPECT_EQ(root.read("victim.prg"), to_bytes("v"));
  EXPECT_EQ(root.read(separated("coll<S>ren<S>A.prg")), to_bytes("a"));
  EXPECT_EQ(root.read(separated("coll<S>log")), to_bytes("one\n"));
}

// A journal cut short in its last line gets its line feed before the next line, and only then.
TEST(CollectionPaths, AnAppendedLineStartsOnALineOfItsOwn) {
  TempDir dir;
  dir.write("cut", "half a li");
  dir.write("whole", "a line\n");
  dir.write("empty", "");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  platform::Platform& os = platform::native();
  for (const char* name : {"cut", "whole", "empty", "new"}) {
    EXPECT_EQ(os.append_line_in(platform::BaseDirectory::current(), name, "next\n"), 0) << name;
    EXPECT_EQ(os.append_line_in(platform::BaseDirectory::current(), name, "more\n"), 0) << name;
  }
  fs::current_path(previous);
  EXPECT_EQ(dir.read("cut"), to_bytes("half a li\nnext\nmore\n"));
  EXPECT_EQ(dir.read("whole"), to_bytes("a line\nnext\nmore\n"));
  EXPECT_EQ(dir.read("empty"), to_bytes("next\nmore\n"));
  EXPECT_EQ(dir.read("new"), to_bytes("next\nmore\n"));
}

}  // namespace
}  // namespace quindle::test
