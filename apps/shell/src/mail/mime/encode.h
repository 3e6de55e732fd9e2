#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The encodings of outgoing messages: header words (RFC 2047), parameters (RFC 2045, RFC 2231),
// folding of header lines (RFC 5322) and the transfer encodings of bodies (RFC 2045). Everything
// written is 7-bit ASCII with CR LF line ends.
namespace pelora::mail::mime {

// The longest line the writer makes on purpose, without its CR LF. Only a single word that cannot
// be split (a very long address) may pass it.
inline constexpr size_t kLineLimit = 78;
// No line may ever be longer than this, without its CR LF.
inline constexpr size_t kHardLineLimit = 998;

// --- Header lines --------------------------------------------------------------------------------

// "Name: word word ..." with a CR LF at the end. Words are separated by one space; a line is
// folded (CR LF and the space) before a word that would take it past kLineLimit. The first word is
// never moved off the header's first line.
std::string fold_header(std::string_view name, const std::vector<std::string>& words);

// The words of an unstructured text (such as Subject) for fold_header: the text as it is, split at
// spaces, when it is printable ASCII that folds within the line limit and holds nothing a reader
// could take for an encoded word; otherwise RFC 2047 encoded words of UTF-8 (B or Q, whichever is
// shorter). `first_room` is the room left on the header's first line after "Name: ".
std::vector<std::string> text_words(std::string_view utf8, size_t first_room);

// The words of a display name: plain words when it is made of atoms, one quoted string when it is
// printable ASCII with other characters, encoded words otherwise.
std::vector<std::string> phrase_words(std::string_view utf8, size_t first_room);

// RFC 2047 encoded words for the whole of `utf8`. In a phrase the Q form may carry only letters,
// digits and "!*+-/" unencoded. The first word fits `first_room`, the others 75 characters; a
// UTF-8 character is never split between two words, and only the last word of the B form may end
// in padding (some readers join adjacent words before decoding them).
enum class WordContext { Text, Phrase };
std::vector<std::string> encoded_words(std::string_view utf8, WordContext context, size_t first_room);

// `text` inside double quotes with backslashes before '"' and '\'.
std::string quoted_string(std::string_view text);

// True for a MIME token (RFC 2045): printable ASCII without space and tspecials, not empty.
bool is_token(std::string_view text);

// One parameter as words of a header line: name=token, name="quoted", or in RFC 2231 form
// (name*=utf-8''%XX...) for text that is not printable ASCII. A value too long for one line is
// split into numbered sections (name*0=, name*1=, ...), one word each; every word but the last
// ends with ";".
std::vector<std::string> parameter_words(std::string_view name, std::string_view value);

// --- Bodies ----------------------------------------------------------------------------------

enum class TransferEncoding { SevenBit, QuotedPrintable, Base64 };
const char* transfer_encoding_name(TransferEncoding e);

// `text` with every line break (CR LF, a lone LF or a lone CR) written as CR LF.
std::string canonical_line_breaks(std::string_view text);

// The encoding for a text part's canonical content: 7bit when it is ASCII without NUL and no line
// is longer than 76 characters; otherwise quoted-printable or base64, whichever is shorter.
TransferEncoding choose_text_encoding(std::string_view canonical);

// Base64 in lines of 76 characters separated by CR LF (no line break after the last line).
void append_base64_lines(std::string& out, std::string_view bytes);

// Quoted-printable of canonical text: CR LF stays a line break, lines are at most 76 characters
// (soft breaks), and spaces or tabs before a line break are encoded. No line break at the end
// unless the text ends with one.
void append_quoted_printable(std::string& out, std::string_view canonical);

}  // namespace pelora::mail::mime
