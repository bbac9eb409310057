// Arbitrary bytes as a minisign public key, as a ".minisig" file and as a trusted
// comment. The parsers must never read out of bounds, and what they accept must be
// exactly the strict form: a key is 42 bytes of "Ed" || id || key, a signature file
// four lines whose base64 decodes to the sizes the format fixes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "update_signature.hpp"

namespace {

namespace sig = corvane::update_signature;

void check(bool condition) {
  if (!condition) std::abort();
}

// Standard base64 with padding, for re-encoding what the decoder accepted.
std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // base64: strict, so an accepted text is the one canonical encoding of its bytes.
  if (const auto decoded = sig::base64_decode(text)) check(base64_encode(*decoded) == text);

  if (const auto key = sig::parse_public_key(text)) {
    // The key line is the last line; it must re-encode to exactly what was given.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
    raw.append(reinterpret_cast<const char*>(key->key.data()), key->key.size());
    check(text.find(base64_encode(raw)) != std::string_view::npos);
  }

  if (const auto signature = sig::parse_signature(text)) {
    check(text.starts_with("untrusted comment:"));
    check(signature->trusted_comment.find('\n') == std::string::npos);
    check(text.find("trusted comment: " + signature->trusted_comment) != std::string_view::npos);
    check(
        text.find(base64_encode({reinterpret_cast<const char*>(signature->global_signature.data()),
                                 signature->global_signature.size()})) != std::string_view::npos);
  }

  // The version field: what it answers is one blank-free field of the comment.
  if (const auto version = sig::comment_version(text)) {
    check(version->find_first_of(" \t") == std::string_view::npos);
    check(version->data() >= text.data() &&
          version->data() + version->size() <= text.data() + size);
    check(std::string_view(version->data() - 8, 8) == "version:");
  }

  // Key and signature together: verifying a fixed file never crashes, whatever the
  // texts, and succeeds only for a signature made with the key (never by chance).
  FuzzedDataProvider parts(data, size);
  const std::string key_text = parts.ConsumeRandomLengthString();
  const std::string signature_text = parts.ConsumeRemainingBytesAsString();
  bool given = false;
  const auto read_message = [&given](std::span<char> buffer) -> corvane::Result<std::size_t> {
    if (given) return std::size_t{0};
    given = true;
    constexpr std::string_view message = "a fixed message";
    std::copy(message.begin(), message.end(), buffer.begin());
    return message.size();
  };
  check(!sig::verify(read_message, signature_text, key_text));
  return 0;
}
