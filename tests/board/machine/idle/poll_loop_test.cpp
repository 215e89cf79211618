#include "machine/idle/poll_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace s3cev40 {
namespace {

TEST(PollLoop, TellsLoopsThatOnlyLookFromLoopsThatChangeSomething) {
  const struct {
    const char* loop;
    std::vector<uint32_t> words;
    bool pure;
  } cases[] = {
      // ldrb r3, [r5, #68]; cmp r3, #3; and r4, r3, #255; bhi loop
      {"wait on a byte in RAM", {0xe5d53044, 0xe3530003, 0xe20340ff, 0x8afffffb}, true},
      // ldrh r3, [r5, #2]; ldrsb r2, [r5, r1]; orr r3, r3, r2; tst r3, #1; beq loop
      {"halfword and signed loads",
       {0xe1d530b2, 0xe19520d1, 0xe1833002, 0xe3130001, 0x0afffffa},
       true},
      // ldr r3, [r5]; add r4, r4, #1; cmp r3, #0; beq loop
      {"a counter carried from pass to pass",
       {0xe5953000, 0xe2844001, 0xe3530000, 0x0afffffb},
       false},
      // ldr r3, [r5]; str r3, [r6]; cmp r3, #0; beq loop
      {"a store", {0xe5953000, 0xe5863000, 0xe3530000, 0x0afffffb}, false},
      // ldr r3, [r5], #4; cmp r3, #0; beq loop
      {"a load that moves its base", {0xe4953004, 0xe3530000, 0x0afffffc}, false},
      // ldr r3, [r5]; cmp r3, #0; bl loop
      {"a call, not a branch", {0xe5953000, 0xe3530000, 0xebfffffc}, false},
      // ldr r3, [r5]; moveq r4, #1; cmp r3, #0; beq loop
      {"a condition from the pass before", {0xe5953000, 0x03a04001, 0xe3530000, 0x0afffffb}, false},
      // ldr r3, [r5]; cmp r3, #0; beq (one word further than the start)
      {"a branch elsewhere", {0xe5953000, 0xe3530000, 0x0afffffd}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_pure_poll_loop(c.words.data(), c.words.size(), 0x0c100000), c.pure) << c.loop;
}

}  // namespace
}  // namespace s3cev40
