// SPDX-License-Identifier: Apache-2.0
#include "client/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Every input length of the RFC 4648 vectors (both paddings), bytes above 127
// (a sign-extending encoder gets these wrong), and one input whose encoding
// uses each alphabet character once in order.
TEST(Base64EncodeTest, MatchesReferenceEncodings) {
  const EncodeCase cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg=="},
      {"five bytes", "fooba", "Zm9vYmE="},
      {"six bytes", "foobar", "Zm9vYmFy"},
      {"credentials", "admin:s3cr3t-pass", "YWRtaW46czNjcjN0LXBhc3M="},
      {"byte 128 alone", "\x80", "gA=="},
      {"two bytes 255", "\xff\xff", "//8="},
      {"bytes 128 to 133", "\x80\x81\x82\x83\x84\x85", "gIGCg4SF"},
      {"zero bytes", std::string("\0\0\0\0", 4), "AAAAAA=="},
      {"whole alphabet",
       std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Base64Encode(c.input), c.expected) << "case: " << c.name;
  }
}

TEST(Base64EncodeTest, LongInputStaysOnOneLine) {
  const std::string encoded = Base64Encode(std::string(60, '\xfe'));
  EXPECT_EQ(encoded.size(), 80u);
  EXPECT_EQ(encoded.find_first_of("\r\n="), std::string::npos) << encoded;
}

}  // namespace
