#pragma once
#include <string>
#include <string_view>

// Encoded words of header values (RFC 2047, "=?charset?B?...?=" and "=?charset?Q?...?=").
//
// Every word is decoded on its own, as the RFC asks: senders split a long text into several
// base64 words, each padded with "=", and a word's padding never ends the text. The white space
// between two adjacent encoded words is dropped. Adjacent words of one charset are decoded into
// one run of bytes before it is converted, so a character whose bytes a sender split across two
// words still comes out whole.
namespace pelora::mail::mime {

// An unstructured value (a Subject, say) with its encoded words decoded, as UTF-8. Text outside
// encoded words is read as UTF-8 when valid, else as Windows-1252.
std::string decode_encoded_words(std::string_view text);

// A structured value (an address list, a Content-Type or Content-Disposition) with each run of
// adjacent encoded words replaced by one word in UTF-8 holding its decoded text, so that a parser
// that reads the structure can decode it whole. Bytes outside encoded words are left as they are.
std::string merge_encoded_words(std::string_view value);

}  // namespace pelora::mail::mime
