#include "platform/ConsoleBuffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ConsoleBuffers, RedirectedOutputGoesOutInBlocksOf128Bytes) {
  ConsoleState redirected;
  EXPECT_EQ(OutputToWrite(redirected, std::string(100, 'a')), "");
  EXPECT_EQ(OutputToWrite(redirected, std::string(200, 'b')), std::string(100, 'a') + std::string(156, 'b'));
  EXPECT_EQ(HeldToWrite(redirected), std::string(44, 'b'));
  EXPECT_EQ(HeldToWrite(redirected), "");
  ConsoleState console;
  console.outputIsConsole = true;
  EXPECT_EQ(OutputToWrite(console, "?"), "?");
}

TEST(ConsoleBuffers, InputLines) {
  ConsoleState console;
  std::vector<std::string> pieces = {"y\r", "\nn", "o\r\n\r\nx\ry", std::string(300000, 'z'), "\nlast"};
  std::size_t next = 0;
  auto readMore = [&] {
    if (next == pieces.size()) return false;
    console.input += pieces[next++];
    return true;
  };
  std::string line;
  const std::vector<std::string> expected = {"y", "no", "", "xy" + std::string(300000, 'z'), "last"};
  for (const std::string& wanted : expected) {
    ASSERT_TRUE(TakeInputLine(console, readMore, line));
    EXPECT_EQ(line, wanted);
  }
  EXPECT_FALSE(TakeInputLine(console, readMore, line));
  EXPECT_EQ(line, "");
  console.input = "after the end";  // the end stays the end
  EXPECT_FALSE(TakeInputLine(console, readMore, line));
}
