#include "base/message_sink.h"

#include <cstdarg>
#include <cstdio>

namespace quindle {

void MessageSink::print(Stream stream, const char* format, ...) {
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    write(stream, std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  write(stream, text);
}

void RecordingSink::write(Stream stream, std::string_view bytes) {
  messages_.push_back(Message{stream, std::string(bytes)});
}

std::string RecordingSink::text(Stream stream) const {
  std::string joined;
  for (const Message& m : messages_) {
    if (m.stream == stream) joined += m.bytes;
  }
  return joined;
}

void replay(const std::vector<Message>& messages, MessageSink& sink) {
  for (const Message& m : messages) sink.write(m.stream, m.bytes);
}

namespace {

class StdioConsole final : public MessageSink {
 public:
  void write(Stream stream, std::string_view bytes) override {
    if (bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), stream == Stream::OUT ? stdout : stderr);
  }
  void flush() override { std::fflush(stdout); }
};

StdioConsole stdio_console;
MessageSink* installed_console = nullptr;

}  // namespace

MessageSink& standard_streams() {
  return stdio_console;
}

MessageSink& console() {
  return installed_console != nullptr ? *installed_console : stdio_console;
}

MessageSink* install_console(MessageSink* replacement) {
  MessageSink* previous = installed_console;
  installed_console = replacement;
  return previous;
}

}  // namespace quindle
