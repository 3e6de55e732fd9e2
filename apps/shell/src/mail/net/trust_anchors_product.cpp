#include "mail/net/trust_anchors.h"

namespace pelora::mail {

const RootSet& trust_anchors() { return mozilla_root_set(); }

}  // namespace pelora::mail
