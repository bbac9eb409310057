// Signatures made by the minisign tool itself with throwaway keys, so these are also
// the interoperability tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_support.hpp"
#include "update_signature.hpp"

namespace corvane::update_signature {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// Replaces line number index (counted from 0) of text, without its newline, by line. For
// "a\nb\nc\n" and index 1, start moves past the first newline to 2, end is 3, and "b" is swapped
// out. With no newline after the line, end is npos and the replacement runs to the end of text.
std::string replace_line(std::string text, int index, std::string_view line) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const auto end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// Padded standard base64, used to build altered signature lines. Each three bytes become four
// characters; a short last group gets one '=' per missing byte. For "M" (0x4D): n is 0x4D0000, n
// >> 18 is 19 ('T'), (n >> 12) & 63 is 16 ('Q'), then "==", giving "TQ==".
std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// Two key pairs and a signed 300,000-byte file, made once for the suite.
class MinisignFiles : public ::testing::Test {
 protected:
  // Keys and signatures are made once per suite with the external minisign tool; the statics are
  // heap objects so they outlive each test and are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    temp_ = new test::TempDir("sig");
    dir_ = new fs::path(temp_->path());
    std::string random(300'000, '\0');
    // Byte i is i * 7919 mod 251, so the file is identical on every run.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 7919 % 251);
    write_file(*dir_ / "file", random);
    // -W makes a key pair whose secret key has no password, so no prompt is needed with stdin from
    // /dev/null.
    ASSERT_EQ(run("minisign -G -W -p pub -s sec"), 0);
    ASSERT_EQ(run("minisign -G -W -p other.pub -s other.sec"), 0);
    // The default output is file.minisig; -x names other outputs, and -l makes the legacy
    // signature over the whole file.
    ASSERT_EQ(run("minisign -S -s sec -m file -t 'version:1.2.3'"), 0);
    ASSERT_EQ(run("minisign -S -s other.sec -m file -x file.other -t 'version:1.2.3'"), 0);
    ASSERT_EQ(run("minisign -S -l -s sec -m file -x file.legacy -t 'version:1.2.3'"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete temp_;
  }
  // Runs the command inside the suite folder with all output discarded; the result is
  // std::system's status, 0 on success.
  static int run(const std::string& command) {
    return std::system(
        ("cd '" + dir_->string() + "' && " + command + " >/dev/null 2>&1 </dev/null").c_str());
  }
  static fs::path path(std::string_view name) { return *dir_ / name; }
  static std::string text(std::string_view name) { return read_file(path(name)); }

  static test::TempDir* temp_;
  static fs::path* dir_;
};
test::TempDir* MinisignFiles::temp_ = nullptr;
fs::path* MinisignFiles::dir_ = nullptr;

// Verification returns the trusted comment, from which comment_version takes the version.
TEST_F(MinisignFiles, VerifiesWhatMinisignSigned) {
  const auto comment = verify_file(path("file"), text("file.minisig"), text("pub"));
  ASSERT_TRUE(comment) << comment.error().message;
  EXPECT_EQ(*comment, "version:1.2.3");
  EXPECT_EQ(comment_version(*comment), "1.2.3");

  // The key as its bare base64 line, and both files with CRLF line ends.
  const auto pub_line = text("pub").substr(text("pub").find('\n') + 1);
  std::string crlf;
  for (char c : text("file.minisig")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_file(path("file"), crlf, pub_line));
  // 56 characters are the base64 line without its newline: a 42-byte key encodes to exactly 56
  // characters.
  EXPECT_TRUE(verify_file(path("file"), text("file.minisig"), pub_line.substr(0, 56)));
}

// Each case on its own must fail: changed content, changed trusted comment, wrong signer, wrong
// key, the legacy form, an empty key and a missing file.
TEST_F(MinisignFiles, RefusesTamperedOrForeignSignatures) {
  std::string flipped = text("file");
  // Flips one bit in the middle, so only the content's hash changes.
  flipped[150'000] ^= 0x01;
  write_file(path("flipped"), flipped);

  const auto sig = text("file.minisig");
  struct Case {
    const char* what;
    fs::path file;
    std::string signature;
    std::string key;
  };
  const Case cases[] = {
      {"flipped byte in the file", path("flipped"), sig, text("pub")},
      {"edited trusted comment", path("file"),
       replace_line(sig, 2, "trusted comment: version:9.9.9"), text("pub")},
      {"another key's signature", path("file"), text("file.other"), text("pub")},
      {"verified with another key", path("file"), sig, text("other.pub")},
      {"legacy whole-file form", path("file"), text("file.legacy"), text("pub")},
      {"no key configured", path("file"), sig, ""},
      {"file missing", path("missing"), sig, text("pub")},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_file(c.file, c.signature, c.key)) << c.what;
}

TEST_F(MinisignFiles, ParsesStrictly) {
  const auto sig = text("file.minisig");
  ASSERT_TRUE(parse_signature(sig));
  EXPECT_EQ(parse_signature(sig)->trusted_comment, "version:1.2.3");

  // The same key id and signature, but the algorithm bytes say "Ed".
  auto raw = *base64_decode(sig.substr(sig.find('\n') + 1, 100));
  raw[1] = 'd';
  const auto wrong_algorithm = replace_line(sig, 1, base64_encode(raw));

  // Each text must be refused: empty, a missing or extra line, a wrong comment prefix, no space
  // after "trusted comment:", invalid base64, a 73-byte blob, a 63-byte global signature and the
  // wrong algorithm.
  const std::string bad[] = {
      "",
      sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1),  // three lines
      sig + "extra\n",
      replace_line(sig, 0, "comment: x"),
      replace_line(sig, 2, "trusted comment:version:1.2.3"),
      replace_line(sig, 1, "!!!!"),
      replace_line(sig, 1, base64_encode(raw.substr(0, 73))),
      replace_line(sig, 3, base64_encode(std::string(63, 'a'))),
      wrong_algorithm,
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_signature(text)) << text;

  const auto pub = text("pub");
  EXPECT_TRUE(parse_public_key(pub));
  // Refused: empty, a comment with no key line, a base64 line far too short for a key, an extra
  // line and a wrong comment prefix.
  const std::string bad_keys[] = {"", "untrusted comment: x\n", "RWQ=", pub + "more\n",
                                  replace_line(pub, 0, "comment: x")};
  for (const auto& key : bad_keys) EXPECT_FALSE(parse_public_key(key)) << key;
}

// The version is a field starting exactly with "version:" and separated by spaces or tabs; a
// prefixed or capitalised name does not count, a second version field gives no result, and an
// empty value is allowed.
TEST(UpdateSignature, FindsTheVersionField) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"version:1.2.3", "1.2.3"},
      {"timestamp:1\tfile:Corvane-1.2.3-setup\tversion:1.4.0-beta+2", "1.4.0-beta+2"},
      {"a version:2 b", "2"},
      {"version:", ""},
      {"myversion:1", std::nullopt},
      {"Version:1", std::nullopt},
      {"version:1 version:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, expected] : cases)
    EXPECT_EQ(comment_version(comment), expected) << comment;
}

// Decoding refuses set padding bits (in "TR==" the R carries bits below the one decoded byte), a
// missing '=', data after '=', a leading '=', padding mid-text, and any character outside the
// alphabet, space and '-' included.
TEST(UpdateSignature, DecodesBase64Strictly) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TR==", std::nullopt},  // unused bits set
      {"TWF", std::nullopt},
      {"TQ=a", std::nullopt},
      {"=QQQ", std::nullopt},
      {"TQ==TWFu", std::nullopt},
      {"TW u", std::nullopt},
      {"TW-u", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base64_decode(text), expected) << text;
}

}  // namespace
}  // namespace corvane::update_signature
