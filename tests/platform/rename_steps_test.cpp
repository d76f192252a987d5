// The rename that never replaces a file, over file systems that lack the no-replace rename,
// hard links or both (some network and FUSE file systems), modelled in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quindle {
namespace {

using platform::RenameResult;

// Files by name with their content; each step does what a file system with the given
// abilities does, and records itself.
class FakeFileSystem final : public platform::RenameSteps {
 public:
  bool has_no_replace_rename = false;
  bool has_hard_links = false;
  int rename_error = 0;  // the plain rename fails with this (EACCES, EXDEV, ...)
  // Runs once, right after the first step: another process at work in the same directory.
  std::function<void(FakeFileSystem&)> meanwhile;

  std::map<std::string, std::string> files;
  std::vector<std::string> steps;

  int rename_no_replace(const std::string& from, const std::string& to) override {
    return step("rename_no_replace", [&] {
      if (!has_no_replace_rename) return EINVAL;
      if (!files.count(from)) return ENOENT;
      if (files.count(to)) return EEXIST;
      move(from, to);
      return 0;
    });
  }
  int hard_link(const std::string& from, const std::string& to) override {
    return step("hard_link", [&] {
      if (!has_hard_links) return EPERM;
      if (!files.count(from)) return ENOENT;
      if (files.count(to)) return EEXIST;
      files[to] = files[from];
      return 0;
    });
  }
  int create_exclusive(const std::string& path) override {
    return step("create_exclusive " + path, [&] {
      if (files.count(path)) return EEXIST;
      files[path] = "";
      return 0;
    });
  }
  int rename_replacing(const std::string& from, const std::string& to) override {
    return step("rename_replacing", [&] {
      if (rename_error != 0) return rename_error;
      if (!files.count(from)) return ENOENT;
      move(from, to);
      return 0;
    });
  }
  int remove(const std::string& path) override {
    return step("remove " + path, [&] { return files.erase(path) == 1 ? 0 : ENOENT; });
  }

 private:
  int step(const std::string& name, const std::function<int()>& action) {
    steps.push_back(name);
    const int result = action();
    if (meanwhile) {
      auto once = std::move(meanwhile);
      meanwhile = nullptr;
      once(*this);
    }
    return result;
  }
  void move(const std::string& from, const std::string& to) {
    files[to] = files[from];
    files.erase(from);
  }
};

using Files = std::map<std::string, std::string>;

TEST(RenameWithSteps, NeverReplacesAFileOnAnyFileSystem) {
  const auto someone_writes_b = [](FakeFileSystem& fs) { fs.files["b"] = "theirs"; };
  struct Case {
    const char* title;
    bool no_replace, links;
    int rename_error;
    bool b_exists;
    std::function<void(FakeFileSystem&)> meanwhile;
    RenameResult expected;
    Files files;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"no-replace rename",
       true,
       true,
       0,
       false,
       nullptr,
       RenameResult::OK,
       {{"b", "image"}},
       {"rename_no_replace"}},
      {"no-replace rename, target there",
       true,
       true,
       0,
       true,
       nullptr,
       RenameResult::TARGET_EXISTS,
       {{"a", "image"}, {"b", "old"}},
       {"rename_no_replace"}},
      {"hard link, then the old name removed",
       false,
       true,
       0,
       false,
       nullptr,
       RenameResult::OK,
       {{"b", "image"}},
       {"rename_no_replace", "hard_link", "remove a"}},
      {"hard link, target there",
       false,
       true,
       0,
       true,
       nullptr,
       RenameResult::TARGET_EXISTS,
       {{"a", "image"}, {"b", "old"}},
       {"rename_no_replace", "hard_link"}},
      {"neither: the name is reserved, then renamed onto",
       false,
       false,
       0,
       false,
       nullptr,
       RenameResult::OK,
       {{"b", "image"}},
       {"rename_no_replace", "hard_link", "create_exclusive b", "rename_replacing"}},
      {"neither, target there",
       false,
       false,
       0,
       true,
       nullptr,
       RenameResult::TARGET_EXISTS,
       {{"a", "image"}, {"b", "old"}},
       {"rename_no_replace", "hard_link", "create_exclusive b"}},
      // A "check, then rename" found no b, then renamed over the file written meanwhile.
      {"neither, and a file appears before the reservation",
       false,
       false,
       0,
       false,
       someone_writes_b,
       RenameResult::TARGET_EXISTS,
       {{"a", "image"}, {"b", "theirs"}},
       {"rename_no_replace", "hard_link", "create_exclusive b"}},
      {"neither, and the rename fails: the placeholder goes",
       false,
       false,
       EACCES,
       false,
       nullptr,
       RenameResult::FAILED,
       {{"a", "image"}},
       {"rename_no_replace", "hard_link", "create_exclusive b", "rename_replacing", "remove b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FakeFileSystem fs;
    fs.has_no_replace_rename = c.no_replace;
    fs.has_hard_links = c.links;
    fs.rename_error = c.rename_error;
    fs.files["a"] = "image";
    if (c.b_exists) fs.files["b"] = "old";
    fs.meanwhile = c.meanwhile;
    EXPECT_EQ(platform::rename_with_steps(fs, "a", "b"), c.expected);
    EXPECT_EQ(fs.files, c.files);
    EXPECT_EQ(fs.steps, c.steps);
  }
}

TEST(RenameWithSteps, OtherFailuresChangeNothing) {
  FakeFileSystem fs;
  fs.has_no_replace_rename = true;
  EXPECT_EQ(platform::rename_with_steps(fs, "missing", "b"), RenameResult::FAILED);
  EXPECT_TRUE(fs.files.empty());
  EXPECT_EQ(fs.steps, std::vector<std::string>{"rename_no_replace"});
}

}  // namespace
}  // namespace quindle
