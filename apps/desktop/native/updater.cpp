#include "updater.hpp"

#include <algorithm>
#include <array>
#include <fstream>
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
constexpr std::string_view file_prefix = "Corvane-";
constexpr std::string_view partial_suffix = ".part";
constexpr std::string_view signature_suffix = ".minisig";
constexpr std::string_view lock_suffix = ".lock";
constexpr std::uintmax_t min_installer_size = 262'144;
// A .minisig is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t max_signature_size = 64 * 1024;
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

// Removes a file; never a folder, whatever a record on disk names.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) return;
  fs::remove(path, ec);
}

fs::path with_suffix(fs::path path, std::string_view suffix) {
  path += std::string(suffix);
  return path;
}

std::optional<std::string> read_file(const fs::path& path, std::uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// Runs curl with its fixed options; true when it ran and exited with 0.
bool fetch(const std::string& url, const fs::path& output) {
  // A NUL would cut the argument short and fetch another address than the one asked.
  if (url.find('\0') != std::string::npos) return false;
  const std::vector<std::string> args = {
      "-fLsS", "--max-time", "180", "-o", platform::path_to_utf8(output), url};
  const auto code = update_os::run_downloader(args);
  return code && *code == 0;
}

// Whether `file` carries a valid signature in `signature_file` under `key`, and the
// signed trusted comment names exactly `version`.
bool signature_matches(const fs::path& file, const fs::path& signature_file,
                       std::string_view version, std::string_view key) {
  const auto text = read_file(signature_file, max_signature_size);
  if (!text) return false;
  const auto comment = update_signature::verify_file(file, *text, key);
  if (!comment) return false;
  const auto signed_version = update_signature::comment_version(*comment);
  return signed_version && *signed_version == version;
}

enum class Plausibility { plausible, unopenable, rejected };

// Size and first bytes of a downloaded installer. The stream is closed on return so
// the caller may delete or rename the file.
Plausibility check_download(const fs::path& partial) {
  std::ifstream in(partial, std::ios::binary);
  if (!in) return Plausibility::unopenable;
  std::error_code ec;
  const auto size = fs::file_size(partial, ec);
  if (ec || size < min_installer_size) return Plausibility::rejected;
  // libstdc++'s file buffer resumes reads interrupted by a signal.
  std::vector<char> first(update_os::executable_magic_size());
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  if (static_cast<std::size_t>(in.gcount()) != first.size()) return Plausibility::rejected;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  return update_os::has_executable_magic(bytes) ? Plausibility::plausible : Plausibility::rejected;
}

}  // namespace

// Weak so that a test executable can link a throwaway key of its own without a
// second build of the core.
[[gnu::weak]] std::string_view update_public_key() { return CORVANE_UPDATE_PUBKEY; }

std::optional<fs::path> update_dir() {
  const auto folder = application_folder();
  if (!folder) return std::nullopt;
  auto dir = *folder / updates_folder_name;
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows later, when the folder is used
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
  const auto path = pending_update_path();
  if (!path) return std::nullopt;
  const auto text = read_file(*path, std::numeric_limits<std::uintmax_t>::max());
  if (!text) return std::nullopt;
  auto meta = parse_staged_update_meta(*text);
  if (!meta) return std::nullopt;
  const auto installer = platform::path_from_utf8(meta->installer_path);
  std::error_code ec;
  const bool installer_present = meta->version != app_version && fs::exists(installer, ec) && !ec;
  if (installer_present) return meta;
  // The running version is installed already, or its installer is gone: clean up.
  remove_quietly(*path);
  remove_quietly(installer);
  remove_quietly(with_suffix(installer, signature_suffix));
  return std::nullopt;
}

std::string to_json(const StagedUpdateMeta& meta) {
  nlohmann::ordered_json object;
  object[meta_keys[0]] = meta.version;
  object[meta_keys[1]] = meta.installer_path;
  object[meta_keys[2]] = meta.announcement;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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

  const std::string stem = std::string(file_prefix) + version + std::string(partial_suffix);
  const auto partial = *dir / stem;
  const auto partial_signature = *dir / (stem + std::string(signature_suffix));
  const auto installer = *dir / update_os::installer_file_name(version);
  const auto installer_signature = with_suffix(installer, signature_suffix);

  // Two requests whose versions sanitise alike would share these files: the second
  // one is dropped while the first runs.
  const auto claim = update_os::try_lock_download(*dir / (stem + std::string(lock_suffix)));
  if (!claim) return;

  if (!fetch(job.download_url, partial)) {
    remove_quietly(partial);
    return;
  }
  switch (check_download(partial)) {
    case Plausibility::unopenable:
      return;
    case Plausibility::rejected:
      remove_quietly(partial);
      return;
    case Plausibility::plausible:
      break;
  }
  if (!fetch(signature_url(job.download_url), partial_signature) ||
      !signature_matches(partial, partial_signature, job.version, key)) {
    remove_quietly(partial);
    remove_quietly(partial_signature);
    return;
  }

  remove_quietly(installer);
  std::error_code ec;
  fs::rename(partial, installer, ec);
  if (ec) {
    remove_quietly(partial_signature);
    return;
  }
  // Kept beside the installer: it is verified again right before it runs.
  fs::rename(partial_signature, installer_signature, ec);
  if (ec) {
    remove_quietly(partial_signature);
    return;
  }
  update_os::make_runnable(installer);

  const StagedUpdateMeta meta{job.version, platform::path_to_utf8(installer), job.announcement};
  if (const auto path = pending_update_path()) {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << to_json(meta);  // a failure leaves the installer staged without a record
  }
  (void)emit_update_ready(job.app, meta);
}

Result<bool> apply_update_and_restart() {
  const auto staged = load_pending_update();
  if (!staged) return false;
  const auto exe = platform::current_exe();
  if (!exe) return fail(exe.error().message);
  if (const auto path = pending_update_path()) remove_quietly(*path);
  const auto installer = platform::path_from_utf8(staged->installer_path);
  const auto signature = with_suffix(installer, signature_suffix);
  if (!signature_matches(installer, signature, staged->version, update_public_key())) {
    // Without a record nothing would ever remove a file that failed its check.
    remove_quietly(installer);
    remove_quietly(signature);
    return fail(std::string(update_unverified_text));
  }
  if (auto started = update_os::start_install_and_restart(installer, *exe); !started)
    return fail(started.error().message);
  platform::exit_now(0);
}

}  // namespace corvane
