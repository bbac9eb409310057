/*
 * Checks that streamed content carries a valid minisign-style signature and returns the signed
 * trusted comment. verify parses the public key and the ".minisig" text, requires their key ids to
 * match, hashes the content with BLAKE2b-512 through the caller's ReadSome, and checks the Ed25519
 * signature over that 64-byte digest. It then checks the global signature over the signature bytes
 * followed by the trusted comment. The trusted comment is returned only when both checks pass.
 * verify_file adapts a binary ifstream to ReadSome. comment_version extracts the version from the
 * returned comment.
 */
#include "update_signature.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <gcrypt.h>

namespace corvane::update_signature {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The trailing blank is part of the prefix. A line like "trusted comment:x" is malformed, and
// parse_signature's substr removes exactly these characters.
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_field = "version:";
// "ED": the file's BLAKE2b-512 digest is signed; "Ed" (whole file) is refused.
constexpr std::string_view prehashed_algorithm = "ED";
constexpr std::string_view key_algorithm = "Ed";
// Decoded sizes follow from this: a key is 2 + 8 + 32 = 42 bytes, and a signature is 2 + 8 + 64 =
// 74 bytes.
constexpr std::size_t key_id_size = 8;
// Each read call is offered at most 64 KiB, so memory use does not grow with the file size.
constexpr std::size_t hash_read_chunk = 64 * 1024;

// libgcrypt must be initialised once before first use; a function-local static makes
// that thread-safe without global state of our own.
bool init_gcrypt() {
  // The lambda runs once. A failed version check is remembered, and every later call returns false
  // without retrying.
  static const bool ready = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Only public data passes through here: no secure memory needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose>;

// Only the standard alphabet is accepted. '=' and URL-safe '-' or '_' give -1, which base64_decode
// treats as invalid, so callers handle '=' first.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits text into lines at LF, dropping a CR before each LF; a final line end does
// not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Examples: "a\r\nb\n" gives {"a", "b"}; "a\n\nb" gives {"a", "", "b"}; a final "a\r" with no LF
  // keeps its CR. Empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Precondition: bytes holds at least N bytes. Every caller checks the decoded size first.
  std::memcpy(out.data(), bytes.data(), N);
}

// Ed25519 verification of `message` under `key` (libgcrypt's pure EdDSA).
bool ed25519_verify(const std::array<std::uint8_t, 32>& key,
                    const std::array<std::uint8_t, 64>& signature, const void* message,
                    std::size_t message_size) {
  if (!init_gcrypt()) return false;
  // raw is reset after each hand-over to a Sexp, so an early return releases exactly the objects
  // already built.
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()))
    return false;
  Sexp key_sexp(raw);
  raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32))
    return false;
  Sexp sig_sexp(raw);
  raw = nullptr;
  // With the eddsa flag, the 64-byte digest is signed as the message itself (pure Ed25519), not
  // hashed again by the caller.
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message_size), message))
    return false;
  Sexp data_sexp(raw);
  // gcry_pk_verify returns 0 only for a good signature; any error code counts as failure.
  return gcry_pk_verify(sig_sexp.get(), data_sexp.get(), key_sexp.get()) == 0;
}

Result<std::array<std::uint8_t, 64>> blake2b_512_of(const ReadSome& read) {
  if (!init_gcrypt()) return fail("libgcrypt is unusable");
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_BLAKE2B_512, 0)) return fail("BLAKE2b-512 is unavailable");
  Md md(raw);
  std::vector<char> buffer(hash_read_chunk);
  for (;;) {
    // A short read is fine: only the bytes reported are hashed. A read failure is passed on
    // unchanged.
    const auto got = read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    gcry_md_write(md.get(), buffer.data(), *got);
  }
  std::array<std::uint8_t, 64> digest{};
  // gcry_md_read points into the handle, so the digest is copied before md closes it.
  std::memcpy(digest.data(), gcry_md_read(md.get(), GCRY_MD_BLAKE2B_512), digest.size());
  return digest;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text decodes to an empty string. Example: "TWE=" is one quartet with one padding
  // character, giving the two bytes "Ma".
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // '=' is accepted only in positions 2 and 3 of the final quartet. Any symbol after it is
      // rejected on the next pass.
      if (c == '=' && last && k >= 2) {
        ++padding;
        v[k] = 0;
        continue;
      }
      if (padding) return std::nullopt;  // data after '='
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t bits =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Padding leaves bits unused; a canonical encoder writes them as zero.
    if ((padding == 1 && (bits & 0xFF)) || (padding == 2 && (bits & 0xFFFF))) return std::nullopt;
    // The first byte is always written. One '=' drops the third byte, and two drop the last two.
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  // A two-line key drops its comment line only when that line has the untrusted prefix. Otherwise
  // the line count must already be one.
  if (lines.size() == 2 && lines[0].starts_with(untrusted_prefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("the public key is malformed");
  const auto bytes = base64_decode(lines[0]);
  // The 42 bytes are: algorithm 2, key id 8, Ed25519 public key 32.
  if (!bytes || bytes->size() != 2 + key_id_size + 32) return fail("the public key is malformed");
  if (std::string_view(*bytes).substr(0, 2) != key_algorithm)
    return fail("the public key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.key_id, std::string_view(*bytes).substr(2, key_id_size));
  copy_to(key.key, std::string_view(*bytes).substr(2 + key_id_size));
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return fail("the signature file is malformed");
  const auto sig = base64_decode(lines[1]);
  // The 74 bytes are: algorithm 2, key id 8, signature 64. The global signature line must decode
  // to exactly 64 bytes.
  if (!sig || sig->size() != 2 + key_id_size + 64) return fail("the signature is malformed");
  if (std::string_view(*sig).substr(0, 2) != prehashed_algorithm)
    return fail("the signature algorithm is not supported");
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature is malformed");
  Signature out;
  copy_to(out.key_id, std::string_view(*sig).substr(2, key_id_size));
  copy_to(out.signature, std::string_view(*sig).substr(2 + key_id_size));
  // split_lines has already removed any CR, so the comment is exactly the text that was signed.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_to(out.global_signature, *global);
  return out;
}

Result<std::string> verify(const ReadSome& read, std::string_view signature_text,
                           std::string_view public_key_text) {
  auto key = parse_public_key(public_key_text);
  if (!key) return fail(key.error().message);
  auto sig = parse_signature(signature_text);
  if (!sig) return fail(sig.error().message);
  // A wrong key is rejected before any content is read or hashed.
  if (sig->key_id != key->key_id) return fail("the signature was made with another key");
  const auto digest = blake2b_512_of(read);
  if (!digest) return fail(digest.error().message);
  if (!ed25519_verify(key->key, sig->signature, digest->data(), digest->size()))
    return fail("the file signature does not verify");
  // The global message is the 64 signature bytes followed by the comment text, with no prefix or
  // line end.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (!ed25519_verify(key->key, sig->global_signature, global_message.data(),
                      global_message.size()))
    return fail("the trusted comment signature does not verify");
  return std::move(sig->trusted_comment);
}

Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                std::string_view public_key_text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open the file");
  return verify(
      [&in](std::span<char> buffer) -> Result<std::size_t> {
        // A short read at end of file sets failbit with gcount still valid. The next call sees !in
        // and returns 0, which ends hashing. Only bad() counts as an error.
        if (!in) return std::size_t{0};
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) return fail("cannot read the file");
        return static_cast<std::size_t>(in.gcount());
      },
      signature_text, public_key_text);
}

// Example: "timestamp:1 file:x version:1.2.3" gives "1.2.3". Consecutive blanks yield empty
// fields, which are ignored, and "version:" alone gives an empty value.
std::optional<std::string_view> comment_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", pos);
    // When no blank follows, npos makes substr take the rest of the comment.
    const auto field = trusted_comment.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (field.starts_with(version_field)) {
      if (found) return std::nullopt;  // two version fields: ambiguous
      found = field.substr(version_field.size());
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return found;
}

}  // namespace corvane::update_signature
