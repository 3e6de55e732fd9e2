// Folder names and roles from LIST replies, in the server's order.
#include <gtest/gtest.h>

#include "mail/folders/roles.h"
#include "mail/imap/parser.h"

namespace {

using namespace pelora::mail;

// "path|name|fullName|role|selectable" of each folder after role assignment, in answer order.
std::vector<std::string> assign(const std::vector<std::string>& lines) {
  std::vector<ListedFolder> folders;
  for (const auto& line : lines) {
    // Goes through the real parser and decoder, so quoting, NIL delimiters and encoded names are
    // covered on the way to the roles.
    auto r = imap::parse_response("* LIST " + line + "\r\n");
    EXPECT_TRUE(r) << line;
    // A line that can't be read is reported and left out, so the rest of the table still runs.
    if (!r) continue;
    auto e = imap::decode_list(*r);
    EXPECT_TRUE(e) << line;
    if (e) folders.push_back(listed_folder(*e));
  }
  // Needs the complete list, since who gets a role depends on the other folders. It works in place
  // and may reorder: the inbox moves to the front and the others keep the server's order.
  assign_roles(folders);
  std::vector<std::string> out;
  for (const auto& f : folders) {
    // The path stays as the server wrote it, while the two names are decoded. A dash stands for no
    // role.
    out.push_back(f.path + "|" + f.name + "|" + f.full_name + "|" + f.role.value_or("-") + "|" +
                  (f.selectable ? "yes" : "no"));
  }
  return out;
}

TEST(FolderRoles, Table) {
  struct Case {
    const char* what;
    // What follows "* LIST " in each reply: attributes, delimiter and name.
    std::vector<std::string> listed;
    std::vector<std::string> expected;
  };
  // A role goes first to a selectable folder marked for it, then to the first selectable one whose
  // last level has a known name. With Sent unmarked and Outgoing marked \Sent, Outgoing gets the
  // role and Sent none; if the marked folder is \Noselect, "Sent Items" gets it by name. The inbox
  // is the exception: it is known by its whole path and keeps its role even when it can't be
  // selected. Names match as a whole, so "Work.DELETED ITEMS" is trash but "Drafts old" holds no
  // drafts role.
  const Case cases[] = {
      {"the inbox in any case comes first",
       {R"(() "/" Work)", R"((\HasNoChildren) "/" inbox)"},
       {"inbox|Inbox|Inbox|inbox|yes", "Work|Work|Work|-|yes"}},
      {"only exactly five letters name the inbox",
       {R"(() "/" INBOX2)", R"(() "/" Archive/INBOX)", R"(() "/" InBoX)"},
       {"InBoX|Inbox|Inbox|inbox|yes", "INBOX2|INBOX2|INBOX2|-|yes", "Archive/INBOX|INBOX|Archive/INBOX|-|yes"}},
      {"the inbox keeps its role even when it cannot be selected, and only one folder holds it",
       {R"((\Noselect) "." INBOX)", R"(() "." inbox)"},
       {"INBOX|Inbox|Inbox|inbox|no", "inbox|Inbox|Inbox|-|yes"}},
      {"a child of the inbox found by name",
       {R"((\HasChildren) "." INBOX)", R"((\HasNoChildren) "." INBOX.Sent)"},
       {"INBOX|Inbox|Inbox|inbox|yes", "INBOX.Sent|Sent|INBOX.Sent|sent|yes"}},
      {"special use wins over names",
       {R"(() "/" Sent)", R"((\Sent) "/" Outgoing)", R"((\Trash) "/" Bin)", R"(() "/" Trash)"},
       {"Sent|Sent|Sent|-|yes", "Outgoing|Outgoing|Outgoing|sent|yes", "Bin|Bin|Bin|trash|yes",
        "Trash|Trash|Trash|-|yes"}},
      {"\\All stands for archive when no folder is marked \\Archive",
       {R"((\HasNoChildren \All) "/" "[Gmail]/All Mail")", R"((\Sent) "/" "[Gmail]/Sent Mail")",
        R"((\Flagged) "/" "[Gmail]/Starred")", R"(() "/" INBOX)"},
       {"INBOX|Inbox|Inbox|inbox|yes", "[Gmail]/All Mail|All Mail|[Gmail]/All Mail|archive|yes",
        "[Gmail]/Sent Mail|Sent Mail|[Gmail]/Sent Mail|sent|yes", "[Gmail]/Starred|Starred|[Gmail]/Starred|-|yes"}},
      {"with \\Archive present the \\All folder holds no role",
       {R"((\All) "/" "All Mail")", R"((\Archive) "/" Archive)"},
       {"All Mail|All Mail|All Mail|-|yes", "Archive|Archive|Archive|archive|yes"}},
      {"of two folders marked \\Sent the first holds the role; the other is not taken by name either",
       {R"((\Sent) "/" Outbox)", R"((\Sent) "/" Sent)"},
       {"Outbox|Outbox|Outbox|sent|yes", "Sent|Sent|Sent|-|yes"}},
      {"a folder that cannot be selected is skipped; the role falls to a name",
       {R"((\Noselect \Sent) "/" Sent)", R"(() "/" "Sent Items")", R"((\NONEXISTENT) "/" Drafts)"},
       {"Sent|Sent|Sent|-|no", "Sent Items|Sent Items|Sent Items|sent|yes", "Drafts|Drafts|Drafts|-|no"}},
      {"a folder marked \\Drafts named Sent holds drafts only",
       {R"((\Drafts) "/" Sent)"},
       {"Sent|Sent|Sent|drafts|yes"}},
      {"the listing order decides between names, not the order of the names",
       {R"(() "/" "Sent Items")", R"(() "/" Sent)", R"(() "/" Spam)", R"(() "/" Junk)"},
       {"Sent Items|Sent Items|Sent Items|sent|yes", "Sent|Sent|Sent|-|yes", "Spam|Spam|Spam|junk|yes",
        "Junk|Junk|Junk|-|yes"}},
      {"names are compared lower-cased as whole last levels",
       {R"(() "." "Work.DELETED ITEMS")", R"(() "." "JUNK E-MAIL")", R"(() "." "Drafts old")",
        R"(() "." Archives)", R"(() "." "sent-mail")"},
       {"Work.DELETED ITEMS|DELETED ITEMS|Work.DELETED ITEMS|trash|yes", "JUNK E-MAIL|JUNK E-MAIL|JUNK E-MAIL|junk|yes",
        "Drafts old|Drafts old|Drafts old|-|yes", "Archives|Archives|Archives|archive|yes",
        "sent-mail|sent-mail|sent-mail|sent|yes"}},
      {"full Unicode lower-casing of decoded names",
       {R"(() "/" "&AMk-l&AOk-ments")", R"(() "/" "BIN")"},
       {"&AMk-l&AOk-ments|\xC3\x89l\xC3\xA9ments|\xC3\x89l\xC3\xA9ments|-|yes", "BIN|BIN|BIN|trash|yes"}},
      {"attributes in the server's order: the last special use wins, \\All never replaces one",
       {R"((\Sent \Trash) "/" A)", R"((\Drafts \All) "/" B)", R"((\All \Junk) "/" C)"},
       {"A|A|A|trash|yes", "B|B|B|drafts|yes", "C|C|C|junk|yes"}},
      {"the last level after the delimiter, none without one, empty after a trailing one",
       {R"(() NIL "a.b")", R"(() "/" "x/y/")", R"(() "/" "&AOk-t&AOk-/Caf&-")"},
       {"a.b|a.b|a.b|-|yes", "x/y/||x/y/|-|yes", "&AOk-t&AOk-/Caf&-|Caf&|\xC3\xA9t\xC3\xA9/Caf&|-|yes"}},
      {"no folders at all", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(assign(c.listed), c.expected) << c.what;
}

// Reads the attributes of one folder without looking at others. It answers "all" as a value of its
// own, because whether such a folder serves as the archive depends on the whole list. Case doesn't
// matter, and an empty answer means that no attribute named a role, which is also the result for
// \Flagged.
TEST(FolderRoles, SpecialUseOfAttributes) {
  EXPECT_EQ(special_use_role({"\\HasNoChildren", "\\Sent"}), "sent");
  EXPECT_EQ(special_use_role({"\\sent"}), "sent");
  EXPECT_EQ(special_use_role({"\\All"}), "all");
  EXPECT_EQ(special_use_role({"\\Flagged", "\\Marked", "\\Unmarked", "\\Noinferiors", "\\Important"}), "");
}

}  // namespace
