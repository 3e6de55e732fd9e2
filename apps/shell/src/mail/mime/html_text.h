#pragma once
#include <string>
#include <string_view>

namespace pelora::mail::mime {

// The text of an HTML document (UTF-8) in reading order, without markup: entities decoded,
// scripts, styles and the document head left out, white space collapsed as a browser does, a
// line break for <br> and around block elements (paragraphs, list items, table rows, headings,
// quotes), a tab between table cells, <pre> kept as written. Lenient with broken markup; never
// fails (invalid UTF-8 is mended first).
std::string html_to_text(std::string_view html);

}  // namespace pelora::mail::mime
