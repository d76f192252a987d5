// The two stand-ins beside ApplyActions: a rename run (or an undo) that writes every move to the
// journal before it makes it, and a dry run that plans the moves and prints them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "db/journal.h"
#include "run/actions.h"
#include "run/run_context.h"

namespace quindle {

// `path` relative to `base_directory` (the current directory, its separator included), as the
// journal and the plan write it.
[[nodiscard]] std::string relative_path(const std::string& base_directory, const std::string& path);

// What a journal that cannot take the line of `kind` says (`path`: what it would have moved or
// made); `error` as append_line_in gives it. The run stops before it: no move is made from then
// on (the closing line of an undo only fails the run).
void say_journal_failed(Run& run, int error, MoveKind kind, const std::string& path);

// Writes a journal line and syncs it before each move (of a rename run, or taken back by an
// undo); a line that cannot be written stops the run before its move. Everything else as
// ApplyActions.
class JournalActions final : public Actions {
 public:
  JournalActions(Run& run, std::string base_directory, std::string run_id)
      : run_(run), base_(std::move(base_directory)), run_id_(std::move(run_id)) {}
  [[nodiscard]] bool entry_exists(const std::string& path) override;
  [[nodiscard]] bool make_directory(const std::string& path) override;
  [[nodiscard]] platform::RenameResult move(const std::string& from, const std::string& to,
                                            const MoveNote& note) override;
  void hold(DatRecord& record) override;
  void after_image() override;
  bool save() override;
  bool remove_directory(const std::string& path) override;
  [[nodiscard]] platform::WriteOutcome replace_file(const std::string& path,
                                                    std::string_view content, bool text) override;
  bool finish_undo(const std::string& undone) override;

 private:
  // Appends a line to the journal; false, after saying so, when that failed (the run stops:
  // `path` is not moved or made).
  bool append_line(const JournalEntry& entry, const std::string& path);

  Run& run_;
  const std::string base_;
  const std::string run_id_;
};

// Plans: the names it would take are taken, the names it would leave are free, the records it
// would hold are held (in memory), and each move is printed on standard output as
// "<from>\t<to>" (a move taken back too). No file is touched and no have, miss or journal file
// written. It decides as the run does: a subdirectory that could not be made, or a journal that
// could not take a line, fails the plan where it would fail the run, with the run's message.
class PlanActions final : public Actions {
 public:
  PlanActions(Run& run, std::string base_directory) : run_(run), base_(std::move(base_directory)) {}
  [[nodiscard]] bool entry_exists(const std::string& path) override;
  [[nodiscard]] bool make_directory(const std::string& path) override;
  [[nodiscard]] platform::RenameResult move(const std::string& from, const std::string& to,
                                            const MoveNote& note) override;
  void hold(DatRecord& record) override;
  void after_image() override {}
  bool save() override { return true; }
  bool remove_directory(const std::string& /*path*/) override { return true; }
  [[nodiscard]] platform::WriteOutcome replace_file(const std::string& /*path*/,
                                                    std::string_view /*content*/,
                                                    bool /*text*/) override {
    return platform::WriteOutcome{};
  }
  [[nodiscard]] std::string file_behind(const std::string& path) override;

 private:
  // Whether the journal would take the line of `kind` for `path`; says why not once, and the
  // plan stops.
  bool journal_would_take(MoveKind kind, const std::string& path);

  Run& run_;
  const std::string base_;
  bool journal_checked_ = false;
  std::set<std::string> taken_;                // planned targets
  std::set<std::string> vacated_;              // planned sources
  std::set<std::string> directories_;          // planned subdirectories
  std::map<std::string, std::string> behind_;  // planned target -> where its bytes are
};

}  // namespace quindle
