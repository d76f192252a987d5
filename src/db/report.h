// The information block of an identified image.
#pragma once

#include <string>

#include "base/message_sink.h"
#include "db/database.h"

namespace quindle {

void print_info(MessageSink& out, const std::string& path, const DatRecord& record);

}  // namespace quindle
