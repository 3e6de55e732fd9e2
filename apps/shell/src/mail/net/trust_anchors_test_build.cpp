#include "mail/net/trust_anchors.h"

namespace pelora::mail {

// Made for each test build by the build itself (see apps/shell/src/mail/CMakeLists.txt).
const RootSet& test_root_set();

const RootSet& trust_anchors() { return test_root_set(); }

}  // namespace pelora::mail
