// minisign signatures of release installers: the public key fixed at build time,
// the ".minisig" file published beside each installer, and their verification.
//
// Only the prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the file) is
// accepted; the legacy form that signs the whole file ("Ed") is refused. The trusted
// comment is covered by the global signature, so its "version:" field binds the file
// to the version the page asked for.
//
// Threads: every function may be called from any thread, concurrently.
// Backend: libgcrypt (Linux and mingw-w64 alike).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace corvane::update_signature {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};         // over BLAKE2b-512(file)
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// Parses a public key: the base64 line of a minisign.pub file, optionally preceded by
// its "untrusted comment:" line. LF or CRLF line ends; one final line end allowed.
Result<PublicKey> parse_public_key(std::string_view text);

// Parses a ".minisig" file strictly: four lines ("untrusted comment: ...", the
// signature, "trusted comment: ...", the global signature), LF or CRLF, an optional
// final line end, nothing else.
Result<Signature> parse_signature(std::string_view text);

// Reads the next part of the signed content into the span: the count of bytes read,
// 0 at its end, or a failure.
using ReadSome = std::function<Result<std::size_t>(std::span<char>)>;

// Verifies the content that `read` gives (streamed, any size) against
// `signature_text` with the key in `public_key_text`, like verify_file.
Result<std::string> verify(const ReadSome& read, std::string_view signature_text,
                           std::string_view public_key_text);

// Verifies `file` (streamed, any size) against `signature_text` with the key in
// `public_key_text`: key ids match, the file signature and the global signature hold.
// Answers the trusted comment on success.
Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                std::string_view public_key_text);

// The value of the one "version:" field of a trusted comment (fields separated by
// blanks or tabs). Nothing when there is none or more than one.
std::optional<std::string_view> comment_version(std::string_view trusted_comment);

// Strict standard base64 (padding required, no line breaks, canonical last bits).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvane::update_signature
