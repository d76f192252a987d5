// Reads what the run control and the database print: a recording sink stands in for the
// console for the capture's life.
#pragma once

#include <optional>
#include <string>

#include "base/message_sink.h"

namespace quindle::test {

class ConsoleCapture {
 public:
  // Captures both streams.
  ConsoleCapture() : forward_(*this), previous_(install_console(&forward_)) {}
  // Captures `stream` alone; the other goes on to the console as it was (an outer capture).
  explicit ConsoleCapture(Stream stream) : ConsoleCapture() { only_ = stream; }
  ~ConsoleCapture() { install_console(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string out() const { return recorded_.text(Stream::OUT); }
  std::string err() const { return recorded_.text(Stream::ERR); }
  const RecordingSink& sink() const { return recorded_; }

 private:
  class Forward final : public MessageSink {
   public:
    explicit Forward(ConsoleCapture& owner) : owner_(owner) {}
    void write(Stream stream, std::string_view bytes) override {
      if (owner_.only_ && *owner_.only_ != stream) {
        MessageSink* outer = owner_.previous_;
        (outer != nullptr ? *outer : standard_streams()).write(stream, bytes);
        return;
      }
      owner_.recorded_.write(stream, bytes);
    }

   private:
    ConsoleCapture& owner_;
  };

  RecordingSink recorded_;
  std::optional<Stream> only_;
  Forward forward_;
  MessageSink* previous_;
};

}  // namespace quindle::test
