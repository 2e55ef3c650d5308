#include "links.h"

namespace tonewick {

// TONEWICK_APP_URL comes from the build setting appURL, checked at configure time.
const std::string_view appURL = TONEWICK_APP_URL;

}  // namespace tonewick
