#pragma once
#include <string>
#include <string_view>

#include "mail/mime/message.h"

// The short text a message list shows under a message's subject.
namespace pelora::mail::mime {

inline constexpr size_t kPreviewLength = 140;  // characters (code points)

// At most 140 characters of `text`: every run of white space and control characters (C0 and C1)
// becomes one space, none at the start or the end; no ellipsis is added.
std::string fold_preview(std::string_view text);

// The preview of a parsed message: its first plain-text body part as it is, or its first HTML
// body part converted to text, folded; "" when it has neither.
std::string message_preview(const ParsedMessage& message);

}  // namespace pelora::mail::mime
