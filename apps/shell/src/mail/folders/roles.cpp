/*
 * Turns LIST replies into folders that hold at most one role each. listed_folder reads one reply
 * on its own: it decodes the path, cuts out the last level and notes the role the attributes
 * claim. assign_roles then needs the whole list, since a role goes to the first fitting folder and
 * a claim by attribute beats a match by name. The two stages meet in the lower-case role strings,
 * which must be spelled alike in both.
 */
#include "mail/folders/roles.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "mail/folders/mailbox_name.h"
#include "mail/text.h"

namespace pelora::mail {
namespace {

struct RoleNames {
  const char* role;
  std::vector<std::string_view> names;
};

// The roles looked up after the inbox, in lookup order, with the folder names that stand for
// them on servers that mark no special use.
const std::array<RoleNames, 5>& role_names() {
  // Names are compared with lower-cased folder names, so an entry containing a capital would never
  // match.
  static const std::array<RoleNames, 5> table = {{
      {"sent", {"sent", "sent items", "sent mail", "sent messages", "sent-mail", "sent e-mail"}},
      {"drafts", {"drafts", "draft"}},
      {"trash", {"trash", "deleted items", "deleted messages", "deleted", "bin"}},
      {"junk", {"junk", "spam", "junk e-mail", "junk email", "junk mail", "bulk mail"}},
      {"archive", {"archive", "archives", "all mail"}},
  }};
  return table;
}

// Full Unicode lower-casing; bytes that are not UTF-8 only have their ASCII letters lowered.
std::string lower(const std::string& s) {
  // g_utf8_strdown needs valid UTF-8, so other bytes must not reach it.
  if (!is_valid_utf8(s)) return ascii_lower(s);
  gchar* l = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out(l);
  g_free(l);
  return out;
}

bool attribute_is(const std::string& attribute, std::string_view name) { return ascii_lower(attribute) == name; }

}  // namespace

bool is_inbox_path(std::string_view path) { return path.size() == 5 && ascii_lower(path) == "inbox"; }

std::string special_use_role(const std::vector<std::string>& attributes) {
  std::string role;
  for (const auto& a : attributes) {
    const std::string name = ascii_lower(a);
    if (name == "\\sent") role = "sent";
    else if (name == "\\drafts") role = "drafts";
    else if (name == "\\trash") role = "trash";
    else if (name == "\\junk") role = "junk";
    else if (name == "\\archive") role = "archive";
    else if (name == "\\all" && role.empty()) role = "all";
  }
  return role;
}

std::string last_level(const std::string& full_name, const std::optional<std::string>& delimiter) {
  // An empty delimiter would be found at the very end of the name and leave an empty last level.
  if (!delimiter || delimiter->empty()) return full_name;
  const size_t at = full_name.rfind(*delimiter);
  if (at == std::string::npos) return full_name;
  // With "/" as delimiter, "Work/Sent" is cut at 4 + 1 and gives "Sent"; "Work/" gives an empty
  // name.
  return full_name.substr(at + delimiter->size());
}

ListedFolder listed_folder(const imap::ListEntry& entry) {
  ListedFolder f;
  f.path = entry.name;
  f.delimiter = entry.delimiter;
  // The inbox's role comes from its path alone; a special-use attribute on it is ignored.
  if (is_inbox_path(f.path)) {
    f.full_name = "Inbox";
    f.special_use = "inbox";
  } else {
    f.full_name = decode_mailbox_name(f.path);
    f.special_use = special_use_role(entry.attributes);
  }
  f.name = last_level(f.full_name, f.delimiter);
  for (const auto& a : entry.attributes) {
    if (attribute_is(a, "\\noselect") || attribute_is(a, "\\nonexistent")) f.selectable = false;
  }
  return f;
}

void assign_roles(std::vector<ListedFolder>& folders) {
  std::stable_partition(folders.begin(), folders.end(),
                        [](const ListedFolder& f) { return f.special_use == "inbox"; });
  // The name search below passes over folders that have a role, so roles left from an earlier call
  // would distort it.
  for (auto& f : folders) f.role.reset();

  for (auto& f : folders) {
    if (f.special_use == "inbox") {
      f.role = "inbox";
      break;
    }
  }
  auto first = [&folders](auto&& test) -> ListedFolder* {
    for (auto& f : folders)
      if (test(f)) return &f;
    return nullptr;
  };
  for (const auto& row : role_names()) {
    const std::string role = row.role;
    ListedFolder* f = first([&](const ListedFolder& c) { return c.selectable && c.special_use == role; });
    if (!f && role == "archive") f = first([](const ListedFolder& c) { return c.selectable && c.special_use == "all"; });
    if (f) {
      if (!f->role) f->role = role;
      // A claim ends the search for this role: with \Sent on "Outgoing", a folder merely named
      // "Sent" gets no role.
      continue;
    }
    f = first([&](const ListedFolder& c) {
      // A folder named "Archive" but marked \Trash is not taken for the archive.
      if (!c.selectable || !c.special_use.empty() || c.role) return false;
      const std::string name = lower(c.name);
      return std::find(row.names.begin(), row.names.end(), name) != row.names.end();
    });
    if (f) f->role = role;
  }
}

}  // namespace pelora::mail
