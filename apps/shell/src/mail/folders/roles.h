#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/decode.h"

// Which listed folder holds which role: "inbox", "sent", "drafts", "trash", "junk" and
// "archive", each held by at most one folder, a folder holding at most one.
namespace pelora::mail {

// One folder of a LIST reply, read for display and role assignment.
struct ListedFolder {
  std::string path;       // the mailbox name exactly as listed
  std::string full_name;  // the decoded path; "Inbox" for the inbox
  std::string name;       // the last level of full_name
  std::optional<std::string> delimiter;
  // The role the folder's own attributes claim: "inbox", "sent", "drafts", "trash", "junk",
  // "archive", "all" (only until roles are assigned), or empty for none.
  std::string special_use;
  bool selectable = true;
  std::optional<std::string> role;  // the assigned role
};

// True when `path` names the inbox: five bytes, "INBOX" in any case.
bool is_inbox_path(std::string_view path);

// The special-use role of a folder's LIST attributes (RFC 6154), read in the server's order:
// \Sent, \Drafts, \Trash, \Junk and \Archive each set it (the last one wins); \All gives "all"
// only while no other role has been set.
std::string special_use_role(const std::vector<std::string>& attributes);

// The last level of a decoded name: the text after the last delimiter; the whole name without
// a delimiter or when it does not occur.
std::string last_level(const std::string& full_name, const std::optional<std::string>& delimiter);

// One LIST reply as a listed folder (no role assigned yet).
ListedFolder listed_folder(const imap::ListEntry& entry);

// Puts the inbox first (otherwise the server's order stays) and assigns the roles: the inbox;
// then sent, drafts, trash, junk and archive, each to the first selectable folder that claims
// it by attribute (archive also to a folder marked \All), else to the first selectable folder
// without any special use whose lower-cased name is one of the role's usual names.
void assign_roles(std::vector<ListedFolder>& folders);

}  // namespace pelora::mail
