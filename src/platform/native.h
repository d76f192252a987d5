// What the native implementations of the platform share whichever system they are for: the C
// library's way of creating a file and of writing the standard streams. Only the native
// implementations include this.
#pragma once

#include <string>
#include <string_view>

#include "base/message_sink.h"
#include "platform/batched_streams.h"
#include "platform/platform.h"

namespace quindle::platform::native_detail {

// Creates `path` as a new file (fopen with "x") holding `content`, in text mode when `text`.
[[nodiscard]] CreateOutcome create_file_with_stdio(const std::string& path,
                                                   std::string_view content, bool text);

// Standard output and standard error through C stdio (stdout buffered by the C library, stderr
// unbuffered): the raw streams under the batching.
[[nodiscard]] RawStreams& stdio_streams();

// The console's writer: the raw streams batched as `settings` say, the batch's timer started by
// `starter` (nullptr: a plain thread), `stopping` telling whether a stop signal came. Made on
// the first call; later calls configure it anew.
[[nodiscard]] BatchedStreams& batched_stdio_streams(BatchedStreams::ThreadStarter starter,
                                                    BatchedStreams::StopCheck stopping,
                                                    const BatchSettings& settings);

}  // namespace quindle::platform::native_detail
