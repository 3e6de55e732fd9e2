/*
 * Walks a body structure depth first and stops at the first part that counts, judging each leaf by
 * its type, disposition and Content-ID.
 */
#include "mail/mime/has_attachment.h"

namespace pelora::mail::mime {

bool has_attachment(const imap::BodyPart& part) {
  if (part.is_multipart()) {
    for (const auto& child : part.parts) {
      if (has_attachment(child)) return true;
    }
    return false;
  }
  // Type, subtype and disposition are lower case as decoded.
  if (part.type == "message" && part.subtype == "rfc822") return true;
  const bool attachment = part.disposition == "attachment";
  // Decided before the Content-ID test, so an ordinary text body without an id does not count.
  if (part.type == "text") return attachment;
  if (attachment) return true;
  if (part.disposition == "inline") return false;
  return !part.id.has_value();
}

}  // namespace pelora::mail::mime
