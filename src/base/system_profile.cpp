#include "base/system_profile.h"

namespace quindle {

SystemProfile system_profile;

}  // namespace quindle
