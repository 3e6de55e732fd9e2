#include "mail/mime/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "mail/mime/charset.h"

namespace pelora::mail::mime {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool named(const xmlNode* n, std::initializer_list<const char*> names) {
  const auto* name = reinterpret_cast<const char*>(n->name);
  if (!name) return false;
  for (const char* candidate : names) {
    if (std::strcmp(name, candidate) == 0) return true;
  }
  return false;
}

bool skipped(const xmlNode* n) { return named(n, {"script", "style", "head", "title", "template"}); }

bool block(const xmlNode* n) {
  return named(n, {"p",       "div",     "li",      "ul",     "ol",   "dl",     "dt",      "dd",
                   "table",   "tr",      "thead",   "tbody",  "tfoot", "caption", "h1",     "h2",
                   "h3",      "h4",      "h5",      "h6",     "blockquote", "pre", "hr",   "section",
                   "article", "header",  "footer",  "nav",    "aside", "address", "figure", "figcaption",
                   "form",    "fieldset", "legend", "center", "main",  "details", "summary", "body", "html"});
}

bool cell(const xmlNode* n) { return named(n, {"td", "th"}); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Builds the text: collapses white space outside <pre>, never starts a line with a space, and
// keeps at most one blank line between blocks.
class TextWriter {
 public:
  void text(std::string_view s, bool preformatted) {
    for (char c : s) {
      if (preformatted) {
        if (c == '\n') {
          out_ += '\n';
          ++newlines_;
        } else if (c != '\r') {
          put(c);
        }
      } else if (is_space(c)) {
        pending_space_ = true;
      } else {
        if (pending_space_ && !at_line_start()) out_ += ' ';
        pending_space_ = false;
        put(c);
      }
    }
  }
  // <br>: a new line, even an empty one, but never more than one blank line in a row.
  void line_break() {
    trim_trailing_spaces();
    pending_space_ = false;
    if (newlines_ < 2) {
      out_ += '\n';
      ++newlines_;
    }
  }
  // The start or end of a block: the text goes on on a line of its own.
  void block_edge() {
    pending_space_ = false;
    if (at_line_start()) return;
    trim_trailing_spaces();
    out_ += '\n';
    newlines_ = 1;
  }
  void tab() {
    pending_space_ = false;
    if (at_line_start()) return;
    trim_trailing_spaces();
    out_ += '\t';
  }
  std::string finish() {
    size_t b = 0, e = out_.size();
    while (b < e && is_space(out_[b])) ++b;
    while (e > b && is_space(out_[e - 1])) --e;
    return out_.substr(b, e - b);
  }

 private:
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }
  void put(char c) {
    out_ += c;
    newlines_ = 0;
  }
  void trim_trailing_spaces() {
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
  }
  std::string out_;
  int newlines_ = 0;  // line breaks written since the last character
  bool pending_space_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });

  std::string input = sanitize_utf8(html);
  // The parser reads a NUL as the end of the document.
  input.erase(std::remove(input.begin(), input.end(), '\0'), input.end());
  if (input.empty()) return "";
  if (input.size() > static_cast<size_t>(INT_MAX)) input.resize(static_cast<size_t>(INT_MAX));

  // Without the "huge" switch the parser drops everything nested deeper than 256 elements.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", options));
  if (!doc) return "";

  // Walks the tree without recursion: documents may nest deeply.
  TextWriter w;
  int preformatted = 0;
  xmlNode* n = doc->children;
  while (n) {
    bool descend = false;
    if (n->type == XML_ELEMENT_NODE && !skipped(n)) {
      if (named(n, {"br"})) {
        w.line_break();
      } else if (named(n, {"hr"})) {
        w.block_edge();
      } else {
        if (block(n)) w.block_edge();
        if (cell(n)) w.tab();
        if (named(n, {"pre"})) ++preformatted;
        descend = n->children != nullptr;
        if (!descend) {
          if (named(n, {"pre"})) --preformatted;
          if (block(n)) w.block_edge();
        }
      }
    } else if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) w.text(reinterpret_cast<const char*>(n->content), preformatted > 0);
    }
    if (descend) {
      n = n->children;
      continue;
    }
    // Leave finished elements upwards until a next sibling is found.
    while (n && !n->next) {
      n = n->parent;
      if (!n || n == reinterpret_cast<xmlNode*>(doc.get())) {
        n = nullptr;
        break;
      }
      if (n->type == XML_ELEMENT_NODE) {
        if (named(n, {"pre"})) --preformatted;
        if (block(n)) w.block_edge();
      }
    }
    if (n) n = n->next;
  }
  return w.finish();
}

}  // namespace pelora::mail::mime
