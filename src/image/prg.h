// PRG and TAP files: the whole buffer, load address (or tape header) included, is one file.
#pragma once

#include "image/image.h"

namespace quindle {

class CImagePRG : public CImage {
 public:
  CImagePRG(uint8_t* buffer, uint32_t size, MessageSink& sink);
  void first_file() override;
  [[nodiscard]] const uint8_t* next_file(uint32_t& length) override;
};

}  // namespace quindle
