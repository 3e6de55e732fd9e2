/*
 * Checks how a file name suggested by a mail is reduced to a plain one.
 */
#include <gtest/gtest.h>

#include "app/save_name.h"

namespace {

// Only what follows the last slash or backslash is kept. Leading dots and outer spaces go, a
// trailing dot stays, and if nothing is left the name is attachment.
TEST(SafeFileName, SuggestedNamesFromMailBecomePlainFileNames) {
  struct {
    std::string suggested;
    std::string offered;
  } cases[] = {
      {"Report 2024.pdf", "Report 2024.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\ann\\invoice.xlsx", "invoice.xlsx"},
      {"dir/", "attachment"},
      {"..", "attachment"},
      {"", "attachment"},
      {"  \t ", "attachment"},
      {"line\r\nbreak\t.txt", "linebreak.txt"},
      {"bell\x07\x7f.txt", "bell.txt"},
      {"c1\xc2\x85name.txt", "c1name.txt"},                       // U+0085, a C1 control
      {"invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},           // U+202E turns the extension around
      {"Gr\xc3\xbc\xc3\x9f""e \xe2\x9c\x89.eml", "Gr\xc3\xbc\xc3\x9f""e \xe2\x9c\x89.eml"},  // other text stays
      {" .hidden name. ", "hidden name."},
  };
  for (const auto& c : cases) EXPECT_EQ(pelora::safe_file_name(c.suggested), c.offered) << c.suggested;
}

TEST(SafeFileName, LongNamesAreCutWithoutSplittingACharacter) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xc3\xa9";  // 400 bytes of "é"
  std::string offered = pelora::safe_file_name(name);
  // Each é takes two bytes, so 127 of them make 254. One more would end at 256, past the limit of
  // 255 that the single-byte name below fills exactly.
  EXPECT_EQ(offered.size(), 254u);
  EXPECT_EQ(offered, name.substr(0, 254));
  EXPECT_EQ(pelora::safe_file_name(std::string(300, 'a')), std::string(255, 'a'));
}

}  // namespace
