// What the service keeps in memory for the guests' polls and images: a photo list's answer lives only
// as long as the index it was written from; images go least recently used first, within a byte budget.

#include "answer_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qv::service::ImageMemory;
using qv::service::ListAnswers;

std::string target(int n) { return "/api.php?action=event_photos&event_slug=salon&after=" + std::to_string(n); }

TEST(ListAnswers, AnAnswerHoldsOnlyWhileTheIndexStaysAtItsGeneration) {
  ListAnswers answers(1 << 20);
  EXPECT_EQ(answers.find(target(1), 7), nullptr);
  answers.keep(target(1), 7, {"{\"photos\":[1]}", "\"a\""});
  answers.keep(target(2), 7, {"{\"photos\":[2]}", "\"b\""});
  ASSERT_NE(answers.find(target(1), 7), nullptr);
  EXPECT_EQ(answers.find(target(1), 7)->body, "{\"photos\":[1]}");
  EXPECT_EQ(answers.find(target(2), 7)->tag, "\"b\"");

  // A photo arrived: nothing written before it is answered again, and what follows is kept anew.
  EXPECT_EQ(answers.find(target(1), 8), nullptr);
  answers.keep(target(1), 8, {"{\"photos\":[1,3]}", "\"c\""});
  EXPECT_EQ(answers.find(target(1), 8)->body, "{\"photos\":[1,3]}");
  EXPECT_EQ(answers.find(target(2), 8), nullptr);
  EXPECT_EQ(answers.find(target(1), 7), nullptr);
}

TEST(ListAnswers, PastItsBudgetItStartsAgainInsteadOfGrowing) {
  const std::string body(1000, 'x');
  ListAnswers answers(10 * 1024);
  // Targets no one asks for twice (a query with a changing member, say) cannot make it grow.
  for (int i = 0; i < 1000; ++i) {
    answers.keep(target(i), 1, {body, "\"t\""});
    EXPECT_LE(answers.bytes(), 10u * 1024) << i;
    EXPECT_NE(answers.find(target(i), 1), nullptr) << "the answer just kept is there";
  }
  // Writing the same target again replaces its answer without counting it twice.
  ListAnswers one(1 << 20);
  one.keep(target(1), 1, {body, "\"t\""});
  const std::size_t once = one.bytes();
  one.keep(target(1), 1, {body, "\"u\""});
  EXPECT_EQ(one.bytes(), once);
  EXPECT_EQ(one.find(target(1), 1)->tag, "\"u\"");
}

ImageMemory::Bytes bytesOf(std::size_t size, char fill) { return std::make_shared<const std::string>(size, fill); }

TEST(ImageMemory, TheLeastRecentlyAskedForGoFirstWithinTheBudget) {
  ImageMemory images(300, 200);
  images.keep("a", bytesOf(100, 'a'));
  images.keep("b", bytesOf(100, 'b'));
  images.keep("c", bytesOf(100, 'c'));
  EXPECT_EQ(images.bytes(), 300u);
  // "a" asked for again: "b" is now the oldest, and the next image pushes it out.
  ASSERT_NE(images.find("a"), nullptr);
  images.keep("d", bytesOf(100, 'd'));
  EXPECT_FALSE(images.holds("b"));
  for (const char* key : {"a", "c", "d"}) EXPECT_TRUE(images.holds(key)) << key;
  EXPECT_EQ(*images.find("d"), std::string(100, 'd'));
  EXPECT_LE(images.bytes(), 300u);
}

TEST(ImageMemory, SizesAtTheEdges) {
  struct Case {
    const char* what;
    std::vector<std::size_t> kept;  // sizes kept in order under keys "0", "1", ...
    std::vector<bool> held;         // which keys remain
    std::size_t bytes;
  };
  const Case cases[] = {
      {"an image over the largest is never held", {201}, {false}, 0},
      {"one at the largest is", {200}, {true}, 200},
      {"one larger than all the rest pushes out as many as it needs",
       {100, 100, 100, 200},
       {false, false, true, true},
       300},
      {"an empty image is held and costs nothing", {0, 100}, {true, true}, 100},
  };
  for (const Case& c : cases) {
    ImageMemory images(300, 200);
    for (std::size_t i = 0; i < c.kept.size(); ++i) images.keep(std::to_string(i), bytesOf(c.kept[i], 'x'));
    for (std::size_t i = 0; i < c.held.size(); ++i)
      EXPECT_EQ(images.holds(std::to_string(i)), c.held[i]) << c.what << ", key " << i;
    EXPECT_EQ(images.bytes(), c.bytes) << c.what;
  }
}

TEST(ImageMemory, KeepingAKeyAgainReplacesItsBytes) {
  ImageMemory images(300, 200);
  images.keep("a", bytesOf(150, 'a'));
  images.keep("a", bytesOf(50, 'b'));
  EXPECT_EQ(images.bytes(), 50u);
  EXPECT_EQ(*images.find("a"), std::string(50, 'b'));
  EXPECT_EQ(images.find("missing"), nullptr);
}

}  // namespace
