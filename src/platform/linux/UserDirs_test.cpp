#include "platform/linux/UserDirs.h"

#include <gtest/gtest.h>

TEST(UserDirs, DocumentsEntry) {
  struct Case {
    std::string content, documents;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u/Docs"},
      {"# comment\n  XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_MUSIC_DIR=\"$HOME/M\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/u/B"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Mes \\\"documents\\\"\"\n", "/home/u/Mes \"documents\""},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/x\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", ""},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(DocumentsFromUserDirs(c.content, "/home/u"), c.documents);
  }
}
