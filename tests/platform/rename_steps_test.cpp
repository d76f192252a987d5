// The rename that never replaces a file, over file systems that lack the no-replace rename,
// hard links or both (some network and FUSE file systems), modelled in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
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
  std::vector<std::string> replaced;  // what each plain rename found at its target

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
  int create_exclusive(const std::string& path, std::string_view content) override {
    return step("create_exclusive " + path, [&] {
      if (files.count(path)) return EEXIST;
      files[path] = std::string(content);
      return 0;
    });
  }
  int rename_replacing(const std::string& from, const std::string& to) override {
    return step("rename_replacing", [&] {
      if (rename_error != 0) return rename_error;
      if (!files.count(from)) return ENOENT;
      replaced.push_back(files.count(to) ? files[to] : "<nothing>");
      move(from, to);
      return 0;
    });
  }
  int remove(const std::string& path) override {
    return step("remove " + path, [&] { return files.erase(path) == 1 ? 0 : ENOENT; });
  }
  std::optional<std::string> read_small_file(const std::string& path, size_t limit) override {
    steps.push_back("read " + path);
    const auto found = files.find(path);
    if (found == files.end() || found->second.size() > limit) return std::nullopt;
    return found->second;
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

const std::string PLACEHOLDER(platform::RENAME_PLACEHOLDER);

TEST(RenameWithSteps, NeverReplacesAFileOnAnyFileSystem) {
  const auto someone_writes_b = [](FakeFileSystem& fs) { fs.files["b"] = "theirs"; };
  struct Case {
    const char* title;
    bool no_replace, links;
    int rename_error;
    std::optional<std::string> b;  // what is at the target before the rename
    std::function<void(FakeFileSystem&)> meanwhile;
    RenameResult::Kind expected;
    int error;
    Files files;
    std::vector<std::string> steps;
  };
  const std::vector<std::string> reserve = {"rename_no_replace", "hard_link", "create_exclusive b"};
  const auto then = [](std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  const Case cases[] = {
      {"no-replace rename",
       true,
       true,
       0,
       std::nullopt,
       nullptr,
       RenameResult::OK,
       0,
       {{"b", "image"}},
       {"rename_no_replace"}},
      {"no-replace rename, target there",
       true,
       true,
       0,
       "old",
       nullptr,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", "old"}},
       {"rename_no_replace", "read b"}},
      {"hard link, then the old name removed",
       false,
       true,
       0,
       std::nullopt,
       nullptr,
       RenameResult::OK,
       0,
       {{"b", "image"}},
       {"rename_no_replace", "hard_link", "remove a"}},
      {"hard link, target there",
       false,
       true,
       0,
       "old",
       nullptr,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", "old"}},
       {"rename_no_replace", "hard_link", "read b"}},
      {"neither: the name is reserved, then renamed onto",
       false,
       false,
       0,
       std::nullopt,
       nullptr,
       RenameResult::OK,
       0,
       {{"b", "image"}},
       then(reserve, {"rename_replacing"})},
      {"neither, target there",
       false,
       false,
       0,
       "old",
       nullptr,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", "old"}},
       then(reserve, {"read b"})},
      // A "check, then rename" found no b, then renamed over the file written meanwhile.
      {"neither, and a file appears before the reservation",
       false,
       false,
       0,
       std::nullopt,
       someone_writes_b,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", "theirs"}},
       then(reserve, {"read b"})},
      {"neither, and the rename fails: the placeholder goes",
       false,
       false,
       EACCES,
       std::nullopt,
       nullptr,
       RenameResult::FAILED,
       EACCES,
       {{"a", "image"}},
       then(reserve, {"rename_replacing", "remove b"})},
      // A run killed between the reservation and the rename left its placeholder: the next
      // run knows it by its content and takes the name.
      {"neither, a placeholder of ours at the target",
       false,
       false,
       0,
       PLACEHOLDER,
       nullptr,
       RenameResult::OK,
       0,
       {{"b", "image"}},
       then(then(reserve, {"read b", "remove b"}), then(reserve, {"rename_replacing"}))},
      {"no-replace rename, a placeholder of ours at the target",
       true,
       false,
       0,
       PLACEHOLDER,
       nullptr,
       RenameResult::OK,
       0,
       {{"b", "image"}},
       {"rename_no_replace", "read b", "remove b", "rename_no_replace"}},
      // An empty file, or one that merely begins like a placeholder, is someone's.
      {"neither, an empty file at the target",
       false,
       false,
       0,
       "",
       nullptr,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", ""}},
       then(reserve, {"read b"})},
      {"neither, a longer file that begins like a placeholder",
       false,
       false,
       0,
       PLACEHOLDER + "x",
       nullptr,
       RenameResult::TARGET_EXISTS,
       EEXIST,
       {{"a", "image"}, {"b", PLACEHOLDER + "x"}},
       then(reserve, {"read b"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FakeFileSystem fs;
    fs.has_no_replace_rename = c.no_replace;
    fs.has_hard_links = c.links;
    fs.rename_error = c.rename_error;
    fs.files["a"] = "image";
    if (c.b) fs.files["b"] = *c.b;
    fs.meanwhile = c.meanwhile;
    const RenameResult result = platform::rename_with_steps(fs, "a", "b");
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(fs.files, c.files);
    EXPECT_EQ(fs.steps, c.steps);
  }
}

// What a kill between the reservation and the rename would leave at the target: the
// placeholder, never an empty file.
TEST(RenameWithSteps, TheReservationHoldsThePlaceholder) {
  FakeFileSystem fs;
  fs.files["a"] = "image";
  EXPECT_EQ(platform::rename_with_steps(fs, "a", "b"), RenameResult::OK);
  EXPECT_EQ(fs.replaced, std::vector<std::string>{PLACEHOLDER});
}

TEST(RenameWithSteps, OtherFailuresChangeNothing) {
  FakeFileSystem fs;
  fs.has_no_replace_rename = true;
  const RenameResult result = platform::rename_with_steps(fs, "missing", "b");
  EXPECT_EQ(result, RenameResult::FAILED);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_TRUE(fs.files.empty());
  EXPECT_EQ(fs.steps, std::vector<std::string>{"rename_no_replace"});
}

}  // namespace
}  // namespace quindle
