#include "updater.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "platform/platform.hpp"
#include "update_signature.hpp"

#ifndef CORVANE_UPDATE_PUBKEY
#define CORVANE_UPDATE_PUBKEY ""
#endif

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view updates_folder_name = "updates";
constexpr std::string_view pending_file_name = "pending_update.json";
constexpr std::string_view update_ready_event = "corvane://update-ready";
constexpr std::string_view partial_suffix = ".part";
constexpr std::string_view signature_suffix = ".minisig";
constexpr std::string_view lock_suffix = ".lock";
constexpr std::uintmax_t min_installer_size = 262'144;
// A .minisig is a few hundred bytes; a download past this is not one.
constexpr std::uint64_t max_signature_size = 4 * 1024;
// The record is a few hundred bytes plus the release note; a file past this is not
// one, and reading it whole on the main thread would freeze the window.
constexpr std::uint64_t max_record_size = 64 * 1024;
// The largest installer accepted: far above any real release, far below a full disk.
constexpr std::uint64_t max_installer_size = 1024ull * 1024 * 1024;
// curl's own limit on the whole transfer.
constexpr std::string_view transfer_seconds = "180";
constexpr std::array<std::string_view, 2> accepted_url_prefixes = {"https://", "http://"};

// The three keys of the record, in record order.
constexpr std::array<std::string_view, 3> meta_keys = {"version", "installer_path", "announcement"};

// Reads the record's JSON form through nlohmann's SAX interface, which (unlike its
// DOM reader) lets us see a repeated key.
class MetaReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && root_seen_) return false;
    if (!value(nullptr, true)) return false;
    root_seen_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    current_ = -1;
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < meta_keys.size(); ++i) {
      if (name != meta_keys[i]) continue;
      if (seen_[i]) return false;  // a repeated key
      current_ = static_cast<int>(i);
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value(nullptr)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<StagedUpdateMeta> result() const {
    if (!seen_[0] || !seen_[1] || !seen_[2]) return std::nullopt;
    return StagedUpdateMeta{fields_[0], fields_[1], fields_[2]};
  }

 private:
  // One value: at the top it must be the object; for one of our keys a string.
  bool value(const string_t* text, bool is_object = false) {
    if (depth_ == 0) return is_object;
    if (depth_ != 1 || current_ < 0) return true;
    if (!text) return false;
    const auto i = static_cast<std::size_t>(current_);
    fields_[i] = *text;
    seen_[i] = true;
    current_ = -1;
    return true;
  }

  int depth_ = 0;
  bool root_seen_ = false;
  int current_ = -1;
  std::array<bool, 3> seen_{};
  std::array<std::string, 3> fields_;
};

// Removes a file of ours; never a folder, a link or another user's file, whatever a
// record on disk names.
void remove_quietly(const fs::path& path) { (void)platform::remove_own_file(path); }

fs::path with_suffix(fs::path path, std::string_view suffix) {
  path += std::string(suffix);
  return path;
}

// The whole content of an open file, or nothing when it is larger than `limit`.
std::optional<std::string> read_all(platform::File& file, std::uint64_t limit) {
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const auto got = file.read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) return text;
    text.append(buffer, *got);
    if (text.size() > limit) return std::nullopt;
  }
}

std::optional<std::string> read_own_file(const fs::path& path, std::uint64_t limit) {
  auto file = platform::open_own_file(path, platform::OpenMode::read_existing);
  if (!file) return std::nullopt;
  return read_all(*file, limit);
}

// A fresh, empty file of ours at `path` for curl to write into: a stale one of ours
// is replaced; a link or another user's file is left alone and nothing is created.
std::optional<platform::File> create_fresh(const fs::path& path) {
  if (!platform::remove_own_file(path)) return std::nullopt;
  auto file = platform::open_own_file(path, platform::OpenMode::create_new);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// Runs curl with its fixed options; true when it ran and exited with 0. The output
// may not grow past `max_size` (a larger body fails the transfer), and curl shares
// the download's claim, so the claim lasts as long as curl could write.
bool fetch(const std::string& url, const fs::path& output, std::uint64_t max_size,
           const platform::FileClaim& claim) {
  // A NUL would cut the argument short and fetch another address than the one asked.
  if (url.find('\0') != std::string::npos) return false;
  // --globoff: the address is fetched as written; "[1-3]" or "{a,b}" in it would
  // otherwise become several requests. --max-filesize refuses a body announced as
  // too large before it arrives; the file size limit ends one that grows past it.
  const std::vector<std::string> args = {"-fLsS",
                                         "--globoff",
                                         "--max-filesize",
                                         std::to_string(max_size),
                                         "--max-time",
                                         std::string(transfer_seconds),
                                         "-o",
                                         platform::path_argument(output),
                                         url};
  const platform::ChildLimits limits{max_size, output, &claim.file()};
  const auto code = update_os::run_downloader(args, limits);
  return code && *code == 0;
}

// Whether the content of `file` (read from its start) carries a valid signature in
// `signature_text` under `key`, and the signed trusted comment names exactly
// `version`.
bool signature_matches(platform::File& file, std::string_view signature_text,
                       std::string_view version, std::string_view key) {
  if (!file.rewind()) return false;
  const auto comment = update_signature::verify(
      [&file](std::span<char> buffer) { return file.read(buffer); }, signature_text, key);
  if (!comment) return false;
  const auto signed_version = update_signature::comment_version(*comment);
  return signed_version && *signed_version == version;
}

// Size and first bytes of a downloaded installer, read through our own descriptor
// of the partial file.
bool plausible_download(platform::File& partial) {
  const auto size = partial.size();
  if (!size || *size < min_installer_size) return false;
  std::vector<char> first(update_os::executable_magic_size());
  std::size_t have = 0;
  if (!partial.rewind()) return false;
  while (have < first.size()) {
    const auto got = partial.read(std::span(first).subspan(have));
    if (!got || *got == 0) return false;
    have += *got;
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  return update_os::has_executable_magic(bytes);
}

// The claim on one version's files; `waited` tells whether another download held it.
Result<std::optional<platform::FileClaim>> claim_download(const fs::path& lock_file, bool& waited) {
  auto claim = platform::claim_file(lock_file, false);
  if (!claim || *claim) return claim;
  waited = true;
  return platform::claim_file(lock_file, true);
}

// A staged record together with where its installer must be: the only file of ours
// it may name, "Corvane-<sanitised version>-setup" in the updates folder.
struct Staged {
  StagedUpdateMeta meta;
  fs::path installer;
};

std::optional<Staged> load_staged() {
  const auto dir = update_dir();
  if (!dir) return std::nullopt;
  const auto path = *dir / pending_file_name;
  const auto text = read_own_file(path, max_record_size);
  if (!text) return std::nullopt;
  auto meta = parse_staged_update_meta(*text);
  if (!meta) return std::nullopt;
  // A record that names anything but our own installer is refused and left as it is:
  // nothing it names is touched.
  const auto version = sanitise_version(meta->version);
  if (version.empty()) return std::nullopt;
  auto installer = *dir / update_os::installer_file_name(version);
  if (platform::path_to_utf8(installer) != meta->installer_path) return std::nullopt;
  const bool installer_present = meta->version != app_version && platform::is_own_file(installer);
  if (installer_present) return Staged{std::move(*meta), std::move(installer)};
  // The running version is installed already, or its installer is gone: clean up.
  remove_quietly(path);
  remove_quietly(installer);
  remove_quietly(with_suffix(installer, signature_suffix));
  return std::nullopt;
}

}  // namespace

// Weak so that a test executable can link a throwaway key of its own without a
// second build of the core.
[[gnu::weak]] std::string_view update_public_key() { return CORVANE_UPDATE_PUBKEY; }
[[gnu::weak]] std::uint64_t installer_size_cap() { return max_installer_size; }

std::optional<fs::path> update_dir() {
  const auto folder = application_folder();
  if (!folder) return std::nullopt;
  auto dir = *folder / updates_folder_name;
  // Everything in it is created without following links, but a folder that is a
  // link, or another user's, would put our files where someone else decides.
  if (!platform::make_private_dir(dir)) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) return std::nullopt;
  }
  return dir;
}

std::optional<fs::path> pending_update_path() {
  auto dir = update_dir();
  if (!dir) return std::nullopt;
  return *dir / pending_file_name;
}

std::optional<StagedUpdateMeta> parse_staged_update_meta(std::string_view text) {
  // nlohmann skips a byte-order mark; the record never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // nlohmann also stops at a raw NUL, which would hide what follows; JSON text never
  // holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  MetaReader reader;
  try {
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.result();
}

std::optional<StagedUpdateMeta> load_pending_update() {
  auto staged = load_staged();
  if (!staged) return std::nullopt;
  return std::move(staged->meta);
}

std::string to_json(const StagedUpdateMeta& meta) {
  nlohmann::ordered_json object;
  object[meta_keys[0]] = meta.version;
  object[meta_keys[1]] = meta.installer_path;
  object[meta_keys[2]] = meta.announcement;
  return host::dump_lenient(object);
}

Result<void> emit_update_ready(const host::App& app, const StagedUpdateMeta& meta) {
  host::Json payload = host::Json::object();
  payload[meta_keys[0]] = meta.version;
  payload[meta_keys[1]] = meta.installer_path;
  payload[meta_keys[2]] = meta.announcement;
  return app.emit(update_ready_event, payload);
}

std::string sanitise_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '-' || c == '.';
    if (kept) out.push_back(c);
  }
  return out;
}

std::string signature_url(std::string_view download_url) {
  const auto end_of_path = std::min(download_url.find_first_of("?#"), download_url.size());
  std::string url(download_url.substr(0, end_of_path));
  url += signature_suffix;
  url += download_url.substr(end_of_path);
  return url;
}

void stage_background_update(const host::App& app, std::string version, std::string download_url,
                             std::string announcement) {
  bool accepted = false;
  for (const auto prefix : accepted_url_prefixes) accepted |= download_url.starts_with(prefix);
  if (!accepted) return;
  if (auto staged = load_pending_update(); staged && staged->version == version) {
    (void)emit_update_ready(app, *staged);
    return;
  }
  DownloadJob job{app, std::move(version), std::move(download_url), std::move(announcement)};
  auto started = platform::start_detached_thread(
      platform::worker_thread_stack,
      [job = std::move(job)]() mutable { download_update(std::move(job)); });
  if (!started) platform::fatal("failed to spawn thread");
}

void download_update(DownloadJob job) {
  const auto dir = update_dir();
  if (!dir) return;
  const auto version = sanitise_version(job.version);
  if (version.empty()) return;
  // Without a release key nothing could ever be verified: download nothing.
  const auto key = update_public_key();
  if (!update_signature::parse_public_key(key)) return;

  const std::string stem = std::string(update_file_prefix) + version + std::string(partial_suffix);
  const auto partial_path = *dir / stem;
  const auto signature_path = *dir / (stem + std::string(signature_suffix));
  const auto installer = *dir / update_os::installer_file_name(version);
  const auto installer_signature = with_suffix(installer, signature_suffix);

  // Versions that sanitise alike share these files: one download at a time. One that
  // had to wait may find its version staged meanwhile, by the one it waited for.
  const auto lock_path = *dir / (stem + std::string(lock_suffix));
  bool waited = false;
  const auto claim = claim_download(lock_path, waited);
  if (!claim || !*claim) return;
  if (waited) {
    if (auto staged = load_pending_update(); staged && staged->version == job.version) {
      (void)emit_update_ready(job.app, *staged);
      return;
    }
  }

  auto partial = create_fresh(partial_path);
  if (!partial) return;
  if (!fetch(job.download_url, partial_path, installer_size_cap(), **claim) ||
      !plausible_download(*partial)) {
    remove_quietly(partial_path);
    return;
  }
  auto signature_file = create_fresh(signature_path);
  if (!signature_file) {
    remove_quietly(partial_path);
    return;
  }
  const bool fetched =
      fetch(signature_url(job.download_url), signature_path, max_signature_size, **claim);
  const auto signature_text = read_all(*signature_file, max_signature_size);
  if (!fetched || !signature_text ||
      !signature_matches(*partial, *signature_text, job.version, key) ||
      !partial->make_runnable()) {
    remove_quietly(partial_path);
    remove_quietly(signature_path);
    return;
  }

  // An earlier installer of ours goes; a link or a foreign file there stays, and
  // then nothing is staged.
  std::error_code ec;
  if (!platform::remove_own_file(installer) || !platform::remove_own_file(installer_signature)) {
    remove_quietly(partial_path);
    remove_quietly(signature_path);
    return;
  }
  fs::rename(partial_path, installer, ec);
  if (ec) {
    remove_quietly(signature_path);
    return;
  }
  // Kept beside the installer: it is verified again right before it runs.
  fs::rename(signature_path, installer_signature, ec);
  if (ec) {
    remove_quietly(signature_path);
    return;
  }

  const StagedUpdateMeta meta{job.version, platform::path_to_utf8(installer), job.announcement};
  // A failure leaves the installer staged without a record; so does a record too
  // large to be read back.
  if (const auto json = to_json(meta); json.size() <= max_record_size) {
    if (auto record =
            platform::open_own_file(*dir / pending_file_name, platform::OpenMode::open_or_create))
      (void)record->replace_content(json);
  }
  (void)emit_update_ready(job.app, meta);
}

Result<bool> apply_update_and_restart() {
  const auto staged = load_staged();
  if (!staged) return false;
  const auto exe = platform::current_exe();
  if (!exe) return fail(exe.error().message);
  if (const auto path = pending_update_path()) remove_quietly(*path);
  // What runs is the file opened here, whose bytes are the ones verified.
  const auto signature_path = with_suffix(staged->installer, signature_suffix);
  auto installer = platform::open_own_file(staged->installer, platform::OpenMode::read_existing);
  const auto signature_text = read_own_file(signature_path, max_signature_size);
  if (!installer || !signature_text ||
      !signature_matches(*installer, *signature_text, staged->meta.version, update_public_key())) {
    // Without a record nothing would ever remove a file that failed its check.
    remove_quietly(staged->installer);
    remove_quietly(signature_path);
    return fail(std::string(update_unverified_text));
  }
  if (auto started = update_os::start_install_and_restart(*installer, staged->installer, *exe);
      !started)
    return fail(started.error().message);
  platform::exit_now(0);
}

}  // namespace corvane
