/*
 * Follows IMAP text through its layers in both directions. The framer cuts a byte stream into
 * responses, the parser turns one response into a tree of values, and the decode functions read
 * typed results such as LIST, STATUS or FETCH out of that tree. Each layer can refuse input on its
 * own, so something the parser accepts may still fail to decode. The last test covers the way out,
 * where a command becomes the pieces sent to the server.
 */
#include <gtest/gtest.h>

#include "mail/imap/command.h"
#include "mail/imap/decode.h"
#include "mail/imap/framer.h"
#include "mail/imap/parser.h"

namespace {

using namespace pelora::mail::imap;

// A literal as a server writes it.
std::string lit(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// For input that is meant to parse. A failure is recorded with the parser's error, and an empty
// response is returned so the caller's own checks can go on.
Response parse(const std::string& raw) {
  auto r = parse_response(raw);
  EXPECT_TRUE(r) << raw << " -> " << (r ? "" : r.error());
  return r ? *r : Response{};
}

// Frames `stream` fed in pieces of `chunk` bytes and returns the responses.
std::vector<std::string> frame(const std::string& stream, size_t chunk, Limits limits = {}) {
  // One framer for the whole stream, because it has to remember a half-received line or literal
  // between two feeds.
  ResponseFramer f(limits);
  std::vector<std::string> out;
  std::string pieces;  // a long SEARCH line so far, its pieces separated by "|"
  for (size_t i = 0; i < stream.size(); i += chunk) {
    f.feed(stream.data() + i, std::min(chunk, stream.size() - i));
    std::string r;
    // One feed can finish several responses, so the framer is asked again until it has nothing
    // more to hand out. Reading once per feed would leave responses behind at the end of the
    // stream.
    for (;;) {
      const auto st = f.next(r);
      if (st == ResponseFramer::State::Complete) {
        out.push_back(r);
        continue;
      }
      if (st == ResponseFramer::State::Piece) {
        // A piece is cut after a space, so no number is ever split between two pieces.
        EXPECT_TRUE(r.ends_with(' ')) << r;
        // The length is looked at after a feed, so a piece can exceed the limit by at most what
        // that feed brought.
        EXPECT_LE(r.size(), limits.max_line + chunk);
        pieces += r + "|";
        continue;
      }
      if (st == ResponseFramer::State::LastPiece) {
        // Joined with the earlier pieces, so a long SEARCH counts as one entry in the result.
        out.push_back(pieces + r);
        pieces.clear();
        continue;
      }
      // The marker goes last in the result, and the check after the inner loop uses it to stop
      // feeding: a stream that broke a limit isn't read further.
      if (st == ResponseFramer::State::TooLarge) out.push_back("<too large>");
      break;
    }
    if (!out.empty() && out.back() == "<too large>") break;
  }
  return out;
}

TEST(ResponseFramer, CutsResponsesWhateverTheChunks) {
  // The literal holds line ends and a text that looks like a literal marker. Only counting its
  // announced bytes finds the real end; searching for line ends would cut it too early.
  const std::string a = "* 1 FETCH (BODY[] " + lit("line one\r\n{5}\r\nnot a marker inside\r\n") + ")\r\n";
  const std::string b = "* SEARCH 1 2\r\n";
  const std::string c = "a1 OK done\r\n";
  // The "{3}" at the end must not make the framer wait for three more bytes, which would swallow
  // the start of the next response.
  const std::string d = "+ go ahead {3}\r\n";  // continuations carry no literals
  const std::string e = "* LIST () \"/\" " + lit("") + "\r\n";
  // Single bytes split every CRLF and every marker between two feeds, while 4096 delivers the
  // whole stream at once.
  for (size_t chunk : {1u, 2u, 7u, 64u, 4096u}) {
    EXPECT_EQ(frame(a + b + c + d + e, chunk), (std::vector<std::string>{a, b, c, d, e})) << chunk;
  }
}

TEST(ResponseFramer, WholeMessagesKeepWhatFollowsThem) {
  // A response of a megabyte or more is handed on in the framer's own buffer: what came after it
  // in the same read stays for the next response.
  std::string message(3 << 20, 'x');
  // Line feeds all through the message, so a framer that looked for line ends inside the literal
  // would cut it.
  for (size_t i = 0; i < message.size(); i += 77) message[i] = '\n';
  const std::string a = "* 1 FETCH (UID 7 BODY[] " + lit(message) + ")\r\n";
  const std::string b = "* 2 FETCH (FLAGS ())\r\n";
  const std::string c = "a1 OK done\r\n";
  // With 1 << 22 bytes the first read holds the whole first message of 3 << 20 bytes, the line
  // after it and the start of the second message, so the leftover has to be carried over
  // correctly.
  for (size_t chunk : {4096u, 65536u, 1u << 22}) {
    EXPECT_EQ(frame(b + a + c + a + b, chunk), (std::vector<std::string>{b, a, c, a, b})) << chunk;
  }
}

TEST(ResponseFramer, EndsAtItsLimits) {
  Limits limits;
  limits.max_line = 100;
  limits.max_literal = 1000;
  limits.max_response = 1500;
  // No line end ever comes, so the limit has to apply while the line is still growing; otherwise
  // the buffer would grow without bound.
  EXPECT_EQ(frame(std::string(101, 'x'), 10, limits).back(), "<too large>");  // endless line
  // The line is complete within one read and still over the limit of 100, so finding its end
  // doesn't excuse its length.
  EXPECT_EQ(frame(std::string(150, 'x') + "\r\n", 200, limits).back(), "<too large>");
  // Refused on the announced size, 1001 against 1000, before a byte of the literal has arrived.
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {1001}\r\n", 64, limits).back(), "<too large>");
  // The size doesn't fit in 64 bits. It has to count as too large and must not wrap round to a
  // small number.
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {99999999999999999999999}\r\n", 64, limits).back(), "<too large>");
  // Literals under the limit that add up past the response limit.
  const std::string many = "* 1 FETCH (A " + lit(std::string(900, 'a')) + " B " + lit(std::string(900, 'b')) + ")\r\n";
  // Each literal of 900 bytes is under 1000, but together they make 1800, over the 1500 allowed
  // for a response.
  EXPECT_EQ(frame(many, 64, limits).back(), "<too large>");
  const std::string fits = "* 1 FETCH (A " + lit(std::string(900, 'a')) + ")\r\n";
  EXPECT_EQ(frame(fits, 64, limits), std::vector<std::string>{fits});
}

TEST(ResponseFramer, LongSearchLinesComeInPieces) {
  Limits limits;
  limits.max_line = 100;
  std::string uids;
  // Sixty numbers of six digits, each with its space, come to 420 bytes, more than four times the
  // line limit.
  for (int uid = 100000; uid < 100060; ++uid) uids += " " + std::to_string(uid);
  const std::string search = "* SEARCH" + uids + "\r\n";  // 429 bytes
  for (size_t chunk : {7u, 64u, 1000u}) {
    const auto out = frame(search + "a1 OK done\r\n", chunk, limits);
    ASSERT_EQ(out.size(), 2u) << chunk;
    std::string joined = out[0];
    // With the separators gone the pieces must give back the line exactly, with no byte lost or
    // repeated at a cut.
    std::erase(joined, '|');
    EXPECT_EQ(joined, search) << chunk;
    if (chunk < 1000) EXPECT_TRUE(out[0].starts_with("* SEARCH ")) << out[0];
    EXPECT_EQ(out[1], "a1 OK done\r\n");
  }
  // Within the limit a SEARCH is one response; any other long line, or a SEARCH line that cannot
  // be cut after a space, is too large.
  EXPECT_EQ(frame("* search 1 2\r\n", 3, limits), std::vector<std::string>{"* search 1 2\r\n"});
  // The same numbers in a LIST are refused: pieces exist for SEARCH alone, where each number can
  // be read by itself.
  EXPECT_EQ(frame("* LIST" + uids + "\r\n", 10, limits).back(), "<too large>");
  EXPECT_EQ(frame("* SEARCH " + std::string(300, '7') + "\r\n", 10, limits).back(), "<too large>");
}

TEST(ResponseParser, StatusResponsesWithAndWithoutCodes) {
  struct Case {
    std::string raw;
    ResponseType type;
    std::string tag;
    Status status;
    std::string code;  // name, "" for none
    // A parenthesised list counts as one argument, so PERMANENTFLAGS has one, and COPYUID has
    // three: the validity and two sets.
    size_t code_args;
    std::string text;
  };
  // The status word is read in any case, as in "a6 no". The text may be missing, with or without a
  // code before it, and a bare line feed is accepted as the end of a line.
  const Case cases[] = {
      {"a1 OK LOGIN completed\r\n", ResponseType::Tagged, "a1", Status::Ok, "", 0, "LOGIN completed"},
      {"a2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ResponseType::Tagged, "a2", Status::No,
       "AUTHENTICATIONFAILED", 0, "Authentication failed."},
      {"a3 NO Mailbox doesn't exist: Foo\r\n", ResponseType::Tagged, "a3", Status::No, "", 0,
       "Mailbox doesn't exist: Foo"},
      {"a4 BAD [PARSE] Unexpected \"x\"\r\n", ResponseType::Tagged, "a4", Status::Bad, "PARSE", 0, "Unexpected \"x\""},
      {"a5 BAD\r\n", ResponseType::Tagged, "a5", Status::Bad, "", 0, ""},
      {"a6 no [TRYCREATE]\r\n", ResponseType::Tagged, "a6", Status::No, "TRYCREATE", 0, ""},
      {"a7 OK [APPENDUID 38505 3955] APPEND completed\r\n", ResponseType::Tagged, "a7", Status::Ok, "APPENDUID", 2,
       "APPEND completed"},
      {"a8 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n", ResponseType::Tagged, "a8", Status::Ok, "COPYUID", 3,
       "Done"},
      {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", ResponseType::Untagged, "", Status::Ok, "UIDVALIDITY", 1,
       "UIDs valid"},
      {"* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n", ResponseType::Untagged, "", Status::Ok,
       "PERMANENTFLAGS", 1, "Limited"},
      {"* PREAUTH IMAP4rev1 server logged in as Smith\n", ResponseType::Untagged, "", Status::Preauth, "", 0,
       "IMAP4rev1 server logged in as Smith"},
      {"* BYE\r\n", ResponseType::Untagged, "", Status::Bye, "", 0, ""},
      // A bracket that does not close is part of the text.
      {"* NO [ALERT oops\r\n", ResponseType::Untagged, "", Status::No, "", 0, "[ALERT oops"},
  };
  for (const auto& c : cases) {
    Response r = parse(c.raw);
    EXPECT_EQ(r.type, c.type) << c.raw;
    EXPECT_EQ(r.tag, c.tag) << c.raw;
    // Ends the test if there is no status, since the next line reads its value.
    ASSERT_TRUE(r.status) << c.raw;
    EXPECT_EQ(*r.status, c.status) << c.raw;
    EXPECT_EQ(r.code ? r.code->name : "", c.code) << c.raw;
    EXPECT_EQ(r.code ? r.code->args.size() : 0u, c.code_args) << c.raw;
    EXPECT_EQ(r.text, c.text) << c.raw;
  }

  auto append = decode_appenduid(*parse("a7 OK [APPENDUID 38505 3955] APPEND completed\r\n").code);
  ASSERT_TRUE(append);
  EXPECT_EQ(append->uid_validity, 38505u);
  EXPECT_EQ(append->uids.highest(), 3955u);
  auto copy = decode_copyuid(*parse("a8 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n").code);
  ASSERT_TRUE(copy);
  // The range 319:320 is written out in full, which gives three sources for the three destinations
  // of 3956:3958. UIDPLUS pairs the two sets by position, so the order and number of the values
  // matter.
  EXPECT_EQ(copy->source.values(), (std::vector<uint32_t>{304, 319, 320}));
  EXPECT_EQ(copy->destination.values(), (std::vector<uint32_t>{3956, 3957, 3958}));
  EXPECT_EQ(copy->destination.highest(), 3958u);
  // A set is refused as a whole for an empty element, for zero, which is no valid UID, and for
  // 4294967296, which no longer fits in 32 bits.
  EXPECT_FALSE(parse_uid_set("1,,2"));
  EXPECT_FALSE(parse_uid_set("0"));
  EXPECT_FALSE(parse_uid_set("4294967296"));
  EXPECT_FALSE(decode_appenduid(*parse("a1 OK [APPENDUID x 3] y\r\n").code));
}

TEST(ResponseParser, ContinuationRequests) {
  // The text after the plus sign is handed on as it came; decoding base64 is left to whoever asked
  // for the continuation.
  Response r = parse("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
  EXPECT_EQ(r.type, ResponseType::Continuation);
  EXPECT_EQ(r.text, "eyJzdGF0dXMiOiI0MDEifQ==");
  EXPECT_EQ(parse("+\r\n").text, "");
  EXPECT_EQ(parse("+ Ready for literal data\r\n").text, "Ready for literal data");
}

TEST(ResponseParser, ListEntries) {
  struct Case {
    std::string raw;
    std::vector<std::string> attributes;
    // Empty for NIL, which means that the server has no levels in its names.
    std::optional<std::string> delimiter;
    std::string name;
  };
  // Quoted names lose their escapes, but encoded ones such as "Caf&AOk-" stay as they are at this
  // layer. A name made of digits, "2024", is still text, and brackets at the start of a name don't
  // open a response code.
  const Case cases[] = {
      {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n", {"\\HasNoChildren", "\\Sent"}, "/", "Sent"},
      {"* LIST () \".\" \"Sent Items\"\r\n", {}, ".", "Sent Items"},
      {"* LIST (\\Noselect) \"/\" \"a \\\"q\\\" \\\\ b\"\r\n", {"\\Noselect"}, "/", "a \"q\" \\ b"},
      {"* LIST () NIL Archive\r\n", {}, std::nullopt, "Archive"},
      {"* LIST () \"/\" " + lit("Caf&AOk-/Men\xC3\xBC") + "\r\n", {}, "/", "Caf&AOk-/Men\xC3\xBC"},
      {"* LIST (\\HasChildren) \"/\" INBOX\r\n", {"\\HasChildren"}, "/", "INBOX"},
      {"* list () \"/\" 2024\r\n", {}, "/", "2024"},
      {"* LIST () \"/\" [Gmail]/Sent\r\n", {}, "/", "[Gmail]/Sent"},
  };
  for (const auto& c : cases) {
    auto e = decode_list(parse(c.raw));
    ASSERT_TRUE(e) << c.raw;
    EXPECT_EQ(e->attributes, c.attributes) << c.raw;
    EXPECT_EQ(e->delimiter, c.delimiter) << c.raw;
    EXPECT_EQ(e->name, c.name) << c.raw;
  }
  // Without the attribute list the fields would shift by one, so the entry is refused.
  EXPECT_FALSE(decode_list(parse("* LIST \"/\" INBOX\r\n")));
}

TEST(ResponseParser, StatusAndSearchAndNumbered) {
  auto st = decode_status(parse("* STATUS \"Sent Items\" (MESSAGES 231 UNSEEN 7 UIDNEXT 44292)\r\n"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mailbox, "Sent Items");
  EXPECT_EQ(st->item("MESSAGES"), 231u);
  EXPECT_EQ(st->item("UNSEEN"), 7u);
  // An item the server didn't send is absent, which a caller can tell from a count of zero.
  EXPECT_FALSE(st->item("RECENT"));
  auto st2 = decode_status(parse("* STATUS INBOX (messages 2)\r\n"));
  ASSERT_TRUE(st2);
  // The server wrote "messages" in small letters; item names are found in either case.
  EXPECT_EQ(st2->item("MESSAGES"), 2u);

  EXPECT_EQ(decode_search(parse("* SEARCH 2 84 882\r\n")), (std::vector<uint32_t>{2, 84, 882}));
  // No numbers means that nothing matched. That is a valid empty list, unlike the failed reading
  // two lines further on.
  EXPECT_EQ(decode_search(parse("* SEARCH\r\n")), std::vector<uint32_t>{});
  // The list with MODSEQ after the numbers is passed over and must not be taken for a result.
  EXPECT_EQ(decode_search(parse("* SEARCH 5 (MODSEQ 917162500)\r\n")), std::vector<uint32_t>{5});
  // One number out of range fails the whole reply, so a caller never works with a shortened
  // result.
  EXPECT_FALSE(decode_search(parse("* SEARCH 1 4294967296\r\n")));

  Response exists = parse("* 172 EXISTS\r\n");
  EXPECT_EQ(exists.number, 172u);
  EXPECT_EQ(exists.name, "EXISTS");
  EXPECT_EQ(parse("* 3 expunge\r\n").name, "EXPUNGE");

  Response caps = parse("* CAPABILITY IMAP4rev1 UIDPLUS move AUTH=PLAIN LITERAL+\r\n");
  // The set is in upper case, so "move" is found as MOVE, and the AUTH= entries are left out.
  // capability_names keeps both the spelling and those entries.
  EXPECT_EQ(capability_set(capability_names(caps)), (std::set<std::string>{"IMAP4REV1", "UIDPLUS", "MOVE", "LITERAL+"}));
  Response greeting = parse("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n");
  // The same function reads a code inside a greeting, which can save asking the server for its
  // capabilities.
  EXPECT_EQ(capability_names(greeting), (std::vector<std::string>{"IMAP4rev1", "STARTTLS", "AUTH=PLAIN"}));
}

TEST(ResponseParser, FetchWithLiteralsAndNestedBodyStructure) {
  const std::string header = "From: Ann <a@example.com>\r\nSubject: Hi\r\n\r\n";
  // A mixed message with an alternative pair, a PDF and an enclosed message, followed by two
  // literals. The second literal holds a lone "(", which would unbalance the response if literal
  // bytes were read as syntax.
  const std::string raw =
      "* 12 FETCH (UID 443 FLAGS (\\Seen $Forwarded) RFC822.SIZE 4423 INTERNALDATE \" 2-Jan-2024 10:00:00 +0000\" "
      "BODYSTRUCTURE ("
      "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 120 4 NIL NIL NIL NIL)"
      "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"base64\" 300 5 NIL NIL NIL NIL) "
      "\"alternative\" (\"boundary\" \"b2\") NIL NIL NIL)"
      "(\"application\" \"pdf\" (\"name\" \"r.pdf\") \"<part1@x>\" NIL \"base64\" 5000 NIL "
      "(\"attachment\" (\"filename\" \"r.pdf\")) NIL NIL)"
      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 800 "
      "(\"Tue, 2 Jan 2024 10:00:00 +0000\" \"Inner\" ((\"Bo\" NIL \"bo\" \"example.com\")) NIL NIL NIL NIL NIL NIL "
      "\"<i@x>\") (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 20 1 NIL NIL NIL NIL) 30 NIL "
      "(\"inline\" NIL) NIL NIL) "
      "\"mixed\" (\"boundary\" \"b1\") NIL NIL NIL) "
      "BODY[HEADER.FIELDS (FROM SUBJECT)] " +
      lit(header) + " BODY[TEXT]<0> " + lit("Hello\r\n(world") + ")\r\n";
  auto f = decode_fetch(parse(raw));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seq, 12u);
  EXPECT_EQ(f->uid(), 443u);
  EXPECT_EQ(f->flags(), (std::vector<std::string>{"\\Seen", "$Forwarded"}));
  EXPECT_EQ(f->rfc822_size(), 4423u);
  // The space before a one-digit day belongs to the IMAP date format and is kept.
  EXPECT_EQ(f->internal_date(), " 2-Jan-2024 10:00:00 +0000");
  // The section name contains spaces and parentheses of its own and must still come out as one
  // key.
  EXPECT_EQ(f->section("BODY[HEADER.FIELDS (FROM SUBJECT)]"), header);
  EXPECT_EQ(f->section("BODY[TEXT]<0>"), "Hello\r\n(world");

  auto b = f->body_structure();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->is_multipart());
  EXPECT_EQ(b->subtype, "mixed");
  EXPECT_EQ(b->param("boundary"), "b1");
  ASSERT_EQ(b->parts.size(), 3u);
  const BodyPart& alt = b->parts[0];
  EXPECT_EQ(alt.subtype, "alternative");
  ASSERT_EQ(alt.parts.size(), 2u);
  EXPECT_EQ(alt.parts[0].type + "/" + alt.parts[0].subtype, "text/plain");
  EXPECT_EQ(alt.parts[0].encoding, "quoted-printable");
  // Text parts and enclosed messages carry a line count. The PDF has none, so its `lines` stays
  // empty.
  EXPECT_EQ(alt.parts[0].lines, 4u);
  EXPECT_EQ(alt.parts[1].size, 300u);
  const BodyPart& pdf = b->parts[1];
  EXPECT_EQ(pdf.id, "<part1@x>");
  EXPECT_EQ(pdf.size, 5000u);
  EXPECT_FALSE(pdf.lines);
  EXPECT_EQ(pdf.disposition, "attachment");
  ASSERT_EQ(pdf.disposition_params.size(), 1u);
  EXPECT_EQ(pdf.disposition_params[0].second, "r.pdf");
  const BodyPart& msg = b->parts[2];
  EXPECT_EQ(msg.type + "/" + msg.subtype, "message/rfc822");
  // The envelope stays a plain list. Its second field, at index 1, is the subject of the enclosed
  // message.
  ASSERT_TRUE(msg.envelope && msg.envelope->is_list());
  EXPECT_EQ(msg.envelope->list[1].text, "Inner");
  // The body of an enclosed message is stored as its single part, so code that walks `parts`
  // reaches it as it does the children of a multipart.
  ASSERT_EQ(msg.parts.size(), 1u);
  // The server sent "TEXT" and "PLAIN"; types are lower-cased, and parameter names are found in
  // any case.
  EXPECT_EQ(msg.parts[0].type + "/" + msg.parts[0].subtype, "text/plain");
  EXPECT_EQ(msg.parts[0].param("charset"), "us-ascii");
  EXPECT_EQ(msg.lines, 30u);
  EXPECT_EQ(msg.disposition, "inline");

  // A one-part message, and the older section names.
  auto single = decode_fetch(parse(
      "* 1 FETCH (UID 9 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 3 1) RFC822.TEXT " + lit("abc") + ")\r\n"));
  ASSERT_TRUE(single);
  auto sb = single->body_structure();
  ASSERT_TRUE(sb);
  EXPECT_FALSE(sb->is_multipart());
  EXPECT_TRUE(sb->params.empty());
  // RFC822.TEXT is the older name for the same data, so asking for BODY[TEXT] has to find it.
  EXPECT_EQ(single->section("BODY[TEXT]"), "abc");
  // A NIL section reads as empty.
  EXPECT_EQ(decode_fetch(parse("* 2 FETCH (BODY[] NIL)\r\n"))->section("BODY[]"), "");
}

TEST(ResponseParser, AResponseTakenOverGivesItsLargestMessageItsMemory) {
  // The first literal of a megabyte or more keeps the raw response's memory; the others, large
  // or small, are copied as usual. Either way each value is its own bytes.
  const std::string big(1 << 20, 'b'), bigger((1 << 20) + 3, 'c');
  for (const auto& [first, second] : {std::pair{big, bigger}, std::pair{std::string("small"), big}}) {
    const std::string raw = "* 3 FETCH (UID 9 BODY[1] " + lit(first) + " X (" + lit("in a list") + " " + lit(second) +
                            ") FLAGS (\\Seen))\r\n";
    std::string owned = raw;
    // Consumes `owned`; the untouched `raw` is then parsed the ordinary way for comparison.
    auto taken = parse_response_in_place(std::move(owned));
    ASSERT_TRUE(taken) << taken.error();
    auto copied = parse_response(raw);
    ASSERT_TRUE(copied);
    const auto& items = taken->data.back().list;
    // The eight are UID, 9, BODY[1], its literal, X, the list, FLAGS and its list, which puts the
    // literal at index 3 and the nested list at 5.
    ASSERT_EQ(items.size(), 8u);
    // Compared inside EXPECT_TRUE, so a failure doesn't print a megabyte of text.
    EXPECT_TRUE(items[3].text == first);
    EXPECT_TRUE(items[5].list[0].text == "in a list");
    EXPECT_TRUE(items[5].list[1].text == second);
    EXPECT_EQ(items[5].list[1].number, 0u);
    EXPECT_TRUE(copied->data.back().list[3].text == first);
  }
}

TEST(ResponseParser, RefusesWhatBreaksTheProtocol) {
  Limits shallow;
  shallow.max_depth = 8;
  // Lists nested past the limit are passed over as NIL, literals and quoted parentheses inside
  // them included, and the rest of the response still reads; unbalanced ones are refused.
  const std::string deep = "* X " + std::string(9, '(') + "\")(\" {3}\r\n)((" + std::string(9, ')') + " after\r\n";
  auto read = parse_response(deep, shallow);
  ASSERT_TRUE(read) << read.error();
  // One value stands for the skipped list, so "after" keeps its place as the second.
  ASSERT_EQ(read->data.size(), 2u);
  EXPECT_EQ(read->data[1].text, "after");
  // Skipping a list that is too deep still counts its parentheses: nine opened and eight closed is
  // refused. The next line shows that a depth of exactly eight is read normally.
  EXPECT_FALSE(parse_response("* X " + std::string(9, '(') + std::string(8, ')') + "\r\n", shallow));
  EXPECT_TRUE(parse_response("* X " + std::string(8, '(') + std::string(8, ')') + "\r\n", shallow));
  // A message nested a hundred deep: its reply keeps its UID and other items, without a structure.
  std::string body = "(\"text\" \"plain\" NIL NIL NIL \"7BIT\" 1 1)";
  // Each round wraps the body in one more multipart.
  for (int i = 0; i < 100; ++i) body = "(" + body + " \"mixed\")";
  auto fetch = decode_fetch(parse("* 3 FETCH (UID 42 BODYSTRUCTURE " + body + " RFC822.SIZE 9)\r\n"));
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->uid(), 42u);
  EXPECT_EQ(fetch->rfc822_size(), 9u);
  EXPECT_FALSE(fetch->body_structure());
  // These are refused by the parser itself, before a typed reading is tried. They cover unbalanced
  // lists, a string or literal without its end, a number past 32 bits, a control character in a
  // name and a section without its closing bracket.
  const char* bad[] = {
      "\r\n",
      "a1\r\n",
      "a1 FETCH (UID 1)\r\n",     // tagged but not a status
      "a1 PREAUTH hi\r\n",        // PREAUTH is untagged only
      "* 1 FETCH (UID 1\r\n",     // unbalanced
      "* 1 FETCH (UID 1))\r\n",   // stray parenthesis
      "* 1 FETCH (X \"open\r\n",  // quoted string without its end
      "* 1 FETCH (X {10}\r\nabc)\r\n",  // literal cut short
      "* 4294967296 EXISTS\r\n",
      "* LIST () \"/\" a\x01" "b\r\n",
      "a(1 OK x\r\n",
      "* 1 FETCH (BODY[TEXT x)\r\n",
  };
  for (const char* raw : bad) EXPECT_FALSE(parse_response(raw)) << raw;
  // Shapes the typed readings reject.
  EXPECT_FALSE(decode_fetch(parse("* 1 FETCH (UID)\r\n")));
  // A FETCH without the message number in front can't be assigned to a message.
  EXPECT_FALSE(decode_fetch(parse("* FETCH (UID 1)\r\n")));
  EXPECT_FALSE(decode_status(parse("* STATUS INBOX (MESSAGES x)\r\n")));
  EXPECT_FALSE(decode_body_structure(parse("* X (\"text\")\r\n").data[0]));
}

// wire() returns the command in the pieces in which it is sent. A piece that ends in a marker such
// as {5} announces a literal, and the sender has to wait for the server's continuation before
// sending the next one.
TEST(CommandWire, QuotingAndLiterals) {
  auto w = Command("LOGIN").string("ann").string("pa\"ss\\word").wire("a1");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, std::vector<std::string>{"a1 LOGIN \"ann\" \"pa\\\"ss\\\\word\"\r\n"});

  // Bytes outside ASCII go as a literal, never as an 8-bit quoted string.
  w = Command("LOGIN").string("ann").string("p\xC3\xA4ss").wire("a2");
  ASSERT_TRUE(w);
  // The marker counts bytes, not characters: "ä" takes two, which makes five. The CRLF at the end
  // closes the command and isn't counted.
  EXPECT_EQ(*w, (std::vector<std::string>{"a2 LOGIN \"ann\" {5}\r\n", "p\xC3\xA4ss\r\n"}));

  w = Command("SELECT").string("").wire("a3");
  ASSERT_TRUE(w);
  // An empty string is written as a pair of quotes; without them the argument would vanish from
  // the command.
  EXPECT_EQ(*w, std::vector<std::string>{"a3 SELECT \"\"\r\n"});

  w = Command("UID FETCH").raw("1:*").raw("(FLAGS)").wire("a4");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, std::vector<std::string>{"a4 UID FETCH 1:* (FLAGS)\r\n"});

  // A line end inside a string would end the command early, and the server would read the rest as
  // a new one. Such a string makes wire() fail and isn't changed silently.
  for (char c : {'\n', '\r', '\0'}) {
    auto bad = Command("SELECT").string(std::string("In") + c + "box").wire("a5");
    ASSERT_FALSE(bad);
    // Built by appending the character, so the NUL is part of the comparison and doesn't cut the
    // text short.
    EXPECT_EQ(bad.error(), std::string("invalid character in input: '") + c + "'");
  }
  // A literal carries anything, line ends included.
  w = Command("APPEND").string("Drafts").literal("a\r\nb").wire("a6");
  ASSERT_TRUE(w);
  // The {4} covers "a", CR, LF and "b". The server reads by count, which is why line ends do no
  // harm here.
  EXPECT_EQ(*w, (std::vector<std::string>{"a6 APPEND \"Drafts\" {4}\r\n", "a\r\nb\r\n"}));
}

}  // namespace
