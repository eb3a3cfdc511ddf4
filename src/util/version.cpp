#include "util/version.h"

// Keeps the static library non-empty while the engine grows.
const char* MagnoraVersion() {
  return MAGNORA_VERSION;
}
