// The inspector's MD5 fed the way the collector feeds it, a row at a time: pieces that straddle
// the 64-byte blocks give RFC 1321's digest of the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "inspect/md5.h"

namespace {

std::string digestInPieces(const std::string& bytes, size_t piece) {
  m1v::inspect::Md5 md5;
  m1v::inspect::md5Start(md5);
  for (size_t at = 0; at < bytes.size(); at += piece)
    m1v::inspect::md5Add(md5, reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                         std::min(piece, bytes.size() - at));
  char hex[33];
  m1v::inspect::md5Finish(md5, hex);
  return hex;
}

TEST(Md5, PiecesAcrossBlocksGiveTheDigestOfTheWhole) {
  const std::string a(1000000, 'a');
  for (size_t piece : {1, 7, 63, 64, 65, 4096})
    EXPECT_EQ(digestInPieces(a, piece), "7707d6ae4e027c70eea2a935c2296f21") << piece;
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  for (size_t piece : {1, 5, 43}) EXPECT_EQ(digestInPieces(fox, piece), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
