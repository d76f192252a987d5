// Where messages go. Readers, the ZIP code and the fingerprint step write every message to a
// sink they are given; only the emit step and the run control write to the console, so the
// messages of one image can be recorded, carried and replayed in their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

enum class Stream : uint8_t { OUT, ERR };  // standard output, standard error

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One message: its bytes reach the stream together, in the order of the calls.
  virtual void write(Stream stream, std::string_view bytes) = 0;
  // A printf-style message, formatted as the C library formats it, written with one write.
  void print(Stream stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Hands on whatever is held back (the console's buffered standard output).
  virtual void flush() {}
};

struct Message {
  Stream stream = Stream::ERR;
  std::string bytes;
  bool operator==(const Message&) const = default;
};

// Keeps the messages of one image, in order, for the emit step to replay.
class RecordingSink final : public MessageSink {
 public:
  void write(Stream stream, std::string_view bytes) override;
  const std::vector<Message>& messages() const { return messages_; }
  std::vector<Message> take() { return std::move(messages_); }
  // Everything written to one stream, joined.
  std::string text(Stream stream) const;

 private:
  std::vector<Message> messages_;
};

// Drops everything (benchmarks, fuzzing).
class DiscardSink final : public MessageSink {
 public:
  void write(Stream, std::string_view) override {}
};

// Writes each message to `sink` in its order.
void replay(const std::vector<Message>& messages, MessageSink& sink);

// The console: standard output and standard error through C stdio, exactly as the tool has
// always written them (stdout buffered by the C library, stderr unbuffered).
MessageSink& console();
// The console's own writer to the standard streams, whatever is installed in its place.
MessageSink& standard_streams();
// Puts `replacement` in the console's place (nullptr restores stdio); returns the previous
// one. For tests, which read what the run control and the database print.
MessageSink* install_console(MessageSink* replacement);

}  // namespace quindle
