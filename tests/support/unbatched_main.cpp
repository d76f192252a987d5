// quindle with standard error written at once wherever it goes, as before messages were gathered
// into batches: the reference the batched output is compared with byte for byte.
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  quindle::platform::set_stream_batching(false);
  return quindle::run(argc, argv);
}
