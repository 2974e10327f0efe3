/*
 * Tests the socket error messages and their code tables, the mapping from errno values to those
 * codes, and the refusal of values containing CR, LF or NUL. It also tests the wording of byte
 * counts and durations. Each test compares return values or what() text with fixed expectations.
 */
#include "mail/net/net_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dz::mail {
namespace {

// The what() text is "Socket-Fehler # ", the code, CR LF, then the table text. Codes without an
// entry, such as 11002 and 5, end right after the CR LF.
TEST(NetErrorsTest, SocketErrorMessagesCarryCodeAndText) {
  const std::pair<int, std::string> cases[] = {
      {10061, "Socket-Fehler # 10061\r\nVerbindung abgelehnt."},
      {10035, "Socket-Fehler # 10035\r\nDie Operation würde blockieren. "},
      {10066, "Socket-Fehler # 10066\r\nVerzeichnis ist nicht leer"},
      {11001, "Socket-Fehler # 11001\r\nHost nicht gefunden."},
      {10058, "Socket-Fehler # 10058\r\nNach Schließen des Socket kann weder gesendet noch empfangen werden."},
      {11002, "Socket-Fehler # 11002\r\n"},
      {5, "Socket-Fehler # 5\r\n"},
  };
  for (const auto& [code, message] : cases) {
    SCOPED_TRACE(code);
    SocketError error(code);
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.what(), message);
  }
}

TEST(NetErrorsTest, EveryTabledCodeHasAText) {
  // The table covers these scattered codes and the full range from 10035 to 10066. Code 10000 has
  // no entry.
  for (int code : {10004, 10009, 10013, 10014, 10022, 10024}) EXPECT_FALSE(socketErrorText(code).empty()) << code;
  for (int code = 10035; code <= 10066; ++code) EXPECT_FALSE(socketErrorText(code).empty()) << code;
  EXPECT_TRUE(socketErrorText(10000).empty());
}

TEST(NetErrorsTest, ErrnoMapsToTheCodeOfTheSameMeaning) {
  const std::pair<int, int> cases[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},  {ECONNRESET, 10054}, {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {EADDRINUSE, 10048}, {ECONNABORTED, 10053}, {EPIPE, 10058},
      {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036}, {EIO, EIO},
  };
  // EIO has no socket equivalent and comes back unchanged.
  for (const auto& [error, code] : cases) EXPECT_EQ(socketCodeFromErrno(error), code) << error;
}

TEST(NetErrorsTest, UnsafeValuesAreRefusedWithTheValueShown) {
  EXPECT_NO_THROW(requireSafeValue("der Adresse", "meier@example.org"));
  try {
    // The explicit length keeps the trailing NUL in the value.
    requireSafeValue("der Adresse", std::string("a@b\r\nRCPT TO:<x@y>\0", 19));
    ADD_FAILURE() << "no error";
  } catch (const UnsafeValueError& error) {
    // The message shows the value with CR, LF and NUL written as \r, \n and \0.
    EXPECT_STREQ(error.what(), "Ungültiges Zeichen (CR, LF oder NUL) in der Adresse \"a@b\\r\\nRCPT TO:<x@y>\\0\"");
  }
  EXPECT_THROW(requireSafeValue("x", "a\nb"), UnsafeValueError);
  EXPECT_THROW(requireSafeValue("x", "a\rb"), UnsafeValueError);
}

// Sizes and times in the messages about messages that never end.
TEST(NetErrorsTest, SizesAndTimesInWords) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 bytes"}, {1, "1 byte"}, {65536, "65536 bytes"}, {1 << 20, "1 MiB"}, {std::uint64_t{384} << 20, "384 MiB"}};
  // A count of 1 takes the singular. Whole mebibytes are shown in MiB, but 65536 stays in bytes.
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(byteCountText(bytes), text);
  const std::pair<std::int64_t, const char*> times[] = {
      {0, "0 ms"}, {400, "400 ms"}, {1000, "1 second"}, {1500, "1500 ms"}, {30000, "30 seconds"},
      {600003, "600 seconds"}, {612600, "613 seconds"}};
  // Exact whole seconds are shown in seconds, while 1500 stays in ms. Larger values are rounded to
  // seconds: 600003 gives 600 and 612600 gives 613.
  for (const auto& [ms, text] : times) EXPECT_EQ(durationText(ms), text);
}

}  // namespace
}  // namespace dz::mail
