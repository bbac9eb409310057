// Key and extra-button state on X11, through a connection of its own.
//
// XCB rather than Xlib: GTK installs a process-wide Xlib I/O error handler that ends
// the process, and Xlib would run it for this connection too when the X server goes
// away. XCB only marks its connection as failed, so a lost server reads as "not down".
//
// The state is read once per connection (QueryKeymap, XIQueryPointer on the master
// pointer) and then kept up to date from XInput 2.1 raw key and button events, which
// the server sends whatever window has the focus or a grab. A poll then only reads
// what is already queued on the socket: no round trip, so the poll thread wakes only
// for its own timer. Without XInput 2.1 every poll asks the server.
//
// Which physical keys stand for a key name comes from the server's XKB keymap of the
// keyboard, read again whenever the layout changes: a letter or digit is the key
// whose first symbol (first group, no modifier) upper-cases to it, the key left of 1
// is the key named TLDE, and the remaining keys are matched by their symbols.
#include <signal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xcb/xkb.h names a struct field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace {

// A failed or missing display is tried again no more often than this.
constexpr std::chrono::seconds reconnect_interval{2};

// Windows virtual-key codes of the keys the push-to-talk table names.
constexpr std::int32_t vk_xbutton1 = 5;
constexpr std::int32_t vk_xbutton2 = 6;
constexpr std::int32_t vk_control = 17;
constexpr std::int32_t vk_menu = 18;
constexpr std::int32_t vk_capital = 20;
constexpr std::int32_t vk_space = 32;
constexpr std::int32_t vk_f1 = 112;
constexpr std::int32_t vk_f8 = 119;
constexpr std::int32_t vk_rmenu = 165;
constexpr std::int32_t vk_oem_3 = 192;  // the key left of 1

// X keysyms (X11/keysymdef.h).
constexpr xcb_keysym_t xk_space = 0x20;
constexpr xcb_keysym_t xk_iso_level3_shift = 0xfe03;
constexpr xcb_keysym_t xk_f1 = 0xffbe;
constexpr xcb_keysym_t xk_control_l = 0xffe3;
constexpr xcb_keysym_t xk_control_r = 0xffe4;
constexpr xcb_keysym_t xk_caps_lock = 0xffe5;
constexpr xcb_keysym_t xk_alt_l = 0xffe9;
constexpr xcb_keysym_t xk_alt_r = 0xffea;

// X buttons of the first and second extra mouse buttons.
constexpr unsigned x_button_back = 8;
constexpr unsigned x_button_forward = 9;

// Keycodes of the US layout under the evdev and xfree86 keycode sets, for keys no
// symbol of the layout names (digits on AZERTY, Latin letters on Cyrillic layouts).
constexpr std::uint8_t us_letter_keycodes[26] = {38, 56, 54, 40, 26, 41, 42, 43, 31,
                                                 44, 45, 46, 58, 57, 32, 33, 24, 27,
                                                 39, 28, 30, 55, 25, 53, 29, 52};
constexpr std::uint8_t us_digit_keycodes[10] = {19, 10, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr std::uint8_t us_tilde_keycode = 49;
// XKB's name of the physical key left of 1, whatever the layout prints on it.
constexpr const char* tilde_key_name = "TLDE";

enum class MatchBy {
  none,          // not a key
  first_symbol,  // a letter or digit: the unshifted symbol of the first group
  key_name,      // the key left of 1
  any_symbol,    // modifiers, function keys, space: a symbol at any group and level
};

struct KeyMatch {
  MatchBy by = MatchBy::none;
  char32_t character = 0;  // first_symbol: the upper-case letter or digit
  xcb_keysym_t keysyms[3] = {};
  std::uint8_t us_keycodes[2] = {};
};

// How a virtual key is found in a keymap, and its US positions.
KeyMatch key_match(std::int32_t vk) {
  if (vk >= 'A' && vk <= 'Z')
    return {MatchBy::first_symbol, static_cast<char32_t>(vk), {}, {us_letter_keycodes[vk - 'A']}};
  if (vk >= '0' && vk <= '9')
    return {MatchBy::first_symbol, static_cast<char32_t>(vk), {}, {us_digit_keycodes[vk - '0']}};
  if (vk >= vk_f1 && vk <= vk_f8)
    return {MatchBy::any_symbol,
            0,
            {xk_f1 + static_cast<xcb_keysym_t>(vk - vk_f1)},
            {static_cast<std::uint8_t>(67 + (vk - vk_f1))}};
  switch (vk) {
    case vk_menu:
      // AltGr layouts put ISO_Level3_Shift on the right Alt key; Windows still counts
      // it as Alt.
      return {MatchBy::any_symbol, 0, {xk_alt_l, xk_alt_r, xk_iso_level3_shift}, {64, 108}};
    case vk_rmenu:
      return {MatchBy::any_symbol, 0, {xk_alt_r, xk_iso_level3_shift}, {108}};
    case vk_control:
      return {MatchBy::any_symbol, 0, {xk_control_l, xk_control_r}, {37, 105}};
    case vk_space:
      return {MatchBy::any_symbol, 0, {xk_space}, {65}};
    case vk_capital:
      return {MatchBy::any_symbol, 0, {xk_caps_lock}, {66}};
    case vk_oem_3:
      return {MatchBy::key_name, 0, {}, {us_tilde_keycode}};
    default:
      return {};
  }
}

// The character a keysym types, upper-cased with the root locale's full mapping
// (dotless and dotted i both become I); 0 when it types none or several.
char32_t upper_case_character(xkb_keysym_t keysym) {
  const std::uint32_t cp = xkb_keysym_to_utf32(keysym);
  if (cp == 0) return 0;
  icu::UnicodeString text(static_cast<UChar32>(cp));
  text.toUpper(icu::Locale::getRoot());
  if (text.countChar32() != 1) return 0;
  return static_cast<char32_t>(text.char32At(0));
}

struct KeymapUnref {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapUnref>;
struct ContextUnref {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
using XkbContext = std::unique_ptr<xkb_context, ContextUnref>;

// The keycodes that stand for `match` in `keymap` (null: no keymap could be read).
std::bitset<256> bound_keycodes(xkb_keymap* keymap, const KeyMatch& match) {
  std::bitset<256> codes;
  auto us_positions = [&] {
    for (std::uint8_t code : match.us_keycodes)
      if (code != 0) codes.set(code);
  };
  if (match.by == MatchBy::none) return codes;
  if (!keymap) {
    us_positions();
    return codes;
  }
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
  switch (match.by) {
    case MatchBy::first_symbol: {
      // Several keys may type the letter (Turkish: both ı and i upper-case to I);
      // its US position wins among them, else the first.
      std::bitset<256> candidates;
      for (xkb_keycode_t code = first; code <= last; ++code) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) >= 1 &&
            upper_case_character(syms[0]) == match.character)
          candidates.set(code);
      }
      const std::uint8_t us = match.us_keycodes[0];
      if (candidates.none() || candidates[us]) {
        codes.set(us);
      } else {
        for (std::size_t code = 0; code < candidates.size(); ++code) {
          if (candidates[code]) {
            codes.set(code);
            break;
          }
        }
      }
      break;
    }
    case MatchBy::key_name: {
      const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, tilde_key_name);
      if (code == XKB_KEYCODE_INVALID || code > 255)
        us_positions();
      else
        codes.set(code);
      break;
    }
    case MatchBy::any_symbol:
      for (xkb_keycode_t code = first; code <= last; ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        for (xkb_layout_index_t layout = 0; layout < layouts && !codes[code]; ++layout) {
          const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
          for (xkb_level_index_t level = 0; level < levels && !codes[code]; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < count; ++i)
              for (xcb_keysym_t wanted : match.keysyms)
                if (wanted != 0 && syms[i] == wanted) codes.set(code);
          }
        }
      }
      if (codes.none()) us_positions();
      break;
    case MatchBy::none:
      break;
  }
  return codes;
}

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

}  // namespace

struct KeyState::Impl {
  Connection conn;
  xcb_window_t root = 0;
  std::optional<xcb_input_device_id_t> master_pointer;  // none: no XInput 2
  std::uint8_t xi_opcode = 0;
  bool tracking = false;  // raw events keep `keys_down` and `buttons_down` current
  std::bitset<256> keys_down;
  std::bitset<32> buttons_down;
  std::chrono::steady_clock::time_point next_connect{};

  // The keyboard's XKB keymap, read on first use and again after a layout change.
  XkbContext xkb_context{xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES)};
  Keymap keymap;
  std::optional<std::uint8_t> xkb_event_base;  // none: no XKB, US positions only
  std::int32_t keyboard_device = -1;
  bool mapping_valid = false;

  // Keycodes of the last key asked for; PTT asks for one key at a time.
  std::int32_t cached_vk = -1;
  std::bitset<256> cached_keycodes;

  sigset_t saved_mask{};

  Impl() {
    // A write to a server that has gone raises SIGPIPE on the writing thread; keep it
    // pending on this thread instead of ending the process.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &saved_mask);
  }

  ~Impl() {
    conn.reset();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec zero{};
    while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  }

  void drop_connection() {
    conn.reset();
    keymap.reset();
    xkb_event_base.reset();
    mapping_valid = false;
    cached_vk = -1;
    master_pointer.reset();
    tracking = false;
    next_connect = std::chrono::steady_clock::now() + reconnect_interval;
  }

  bool alive() const { return conn && !xcb_connection_has_error(conn.get()); }

  bool connected() {
    if (alive()) return true;
    if (conn) drop_connection();
    if (std::chrono::steady_clock::now() < next_connect) return false;
    int screen_number = 0;
    conn.reset(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(conn.get())) {
      drop_connection();
      return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; screens.rem && i < screen_number; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
      drop_connection();
      return false;
    }
    root = screens.data->root;
    watch_layout();
    start_tracking();
    return alive();
  }

  // Sets up XKB on this connection and asks for the events that announce a new
  // keymap: NewKeyboardNotify (setxkbmap, a new device) and MapNotify (symbols
  // changed). Core MappingNotify comes on top.
  void watch_layout() {
    std::uint8_t base = 0;
    if (!xkb_x11_setup_xkb_extension(
            conn.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base, nullptr))
      return;
    keyboard_device = xkb_x11_get_core_keyboard_device_id(conn.get());
    if (keyboard_device < 0) return;
    constexpr std::uint16_t events =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    Reply<xcb_generic_error_t> error(xcb_request_check(
        conn.get(), xcb_xkb_select_events_aux_checked(
                        conn.get(), static_cast<xcb_xkb_device_spec_t>(keyboard_device), events, 0,
                        0, map_parts, map_parts, &details)));
    if (!error) xkb_event_base = base;
  }

  // Finds the master pointer and, with XInput 2.1 or later, subscribes to raw events
  // and reads the state they start from.
  void start_tracking() {
    const auto* ext = xcb_get_extension_data(conn.get(), &xcb_input_id);
    if (!ext || !ext->present) return;
    xi_opcode = ext->major_opcode;
    Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        conn.get(), xcb_input_xi_query_version(conn.get(), 2, 2), nullptr));
    if (!version || version->major_version < 2) return;
    Reply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
        conn.get(), xcb_input_xi_query_device(conn.get(), XCB_INPUT_DEVICE_ALL_MASTER), nullptr));
    if (!devices) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
      if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER) {
        master_pointer = it.data->deviceid;
        break;
      }
    }
    if (version->minor_version < 1) return;  // raw events follow grabs only from 2.1 on
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    Reply<xcb_generic_error_t> error(xcb_request_check(
        conn.get(), xcb_input_xi_select_events_checked(conn.get(), root, 1, &mask.head)));
    if (error) return;
    // Events sent before these answers are applied after them; each sets or clears a
    // bit, so the last one of every key still decides.
    Reply<xcb_query_keymap_reply_t> held(
        xcb_query_keymap_reply(conn.get(), xcb_query_keymap(conn.get()), nullptr));
    if (!held) return;
    for (unsigned code = 0; code < 256; ++code)
      keys_down[code] = (held->keys[code / 8] >> (code % 8)) & 1u;
    buttons_down.reset();
    if (master_pointer) {
      for (unsigned button : {x_button_back, x_button_forward})
        buttons_down[button] = query_button(button);
    }
    tracking = true;
  }

  // Applies queued events: raw key and button events, and MappingNotify, the only
  // core event a window-less client gets.
  void drain_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn.get())) {
      const auto type = event->response_type & 0x7f;
      if (type == XCB_MAPPING_NOTIFY || (xkb_event_base && type == *xkb_event_base)) {
        // Every XKB event selected above means a new keymap; the keyboard device of
        // a NewKeyboardNotify may be a new one too.
        if (type != XCB_MAPPING_NOTIFY)
          keyboard_device = xkb_x11_get_core_keyboard_device_id(conn.get());
        mapping_valid = false;
        cached_vk = -1;
      } else if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (ge->extension == xi_opcode) {
          const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
          switch (ge->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS:
            case XCB_INPUT_RAW_KEY_RELEASE:
              if (raw->detail < keys_down.size())
                keys_down[raw->detail] = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
              break;
            case XCB_INPUT_RAW_BUTTON_PRESS:
            case XCB_INPUT_RAW_BUTTON_RELEASE:
              if (raw->detail < buttons_down.size())
                buttons_down[raw->detail] = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
              break;
            default:
              break;
          }
        }
      }
      std::free(event);
    }
  }

  // Without XKB, or when the keymap cannot be read, keys are found at their US
  // positions.
  void load_keymap() {
    keymap.reset();
    if (xkb_event_base && xkb_context && keyboard_device >= 0)
      keymap.reset(xkb_x11_keymap_new_from_device(xkb_context.get(), conn.get(), keyboard_device,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
    mapping_valid = true;
  }

  const std::bitset<256>& keycodes_for(std::int32_t vk) {
    if (cached_vk == vk && mapping_valid) return cached_keycodes;
    if (!mapping_valid) load_keymap();
    cached_keycodes = bound_keycodes(keymap.get(), key_match(vk));
    cached_vk = vk;
    return cached_keycodes;
  }

  bool key_down(std::int32_t vk) {
    const auto& codes = keycodes_for(vk);
    if (codes.none()) return false;
    if (tracking) return (codes & keys_down).any();
    Reply<xcb_query_keymap_reply_t> held(
        xcb_query_keymap_reply(conn.get(), xcb_query_keymap(conn.get()), nullptr));
    if (!held) return false;
    for (unsigned code = 0; code < 256; ++code)
      if (codes[code] && (held->keys[code / 8] >> (code % 8)) & 1u) return true;
    return false;
  }

  bool query_button(unsigned button) {
    Reply<xcb_input_xi_query_pointer_reply_t> pointer(xcb_input_xi_query_pointer_reply(
        conn.get(), xcb_input_xi_query_pointer(conn.get(), root, *master_pointer), nullptr));
    if (!pointer) return false;
    const std::span<const std::uint32_t> mask(
        xcb_input_xi_query_pointer_buttons(pointer.get()),
        static_cast<std::size_t>(xcb_input_xi_query_pointer_buttons_length(pointer.get())));
    return button / 32 < mask.size() && (mask[button / 32] >> (button % 32)) & 1u;
  }

  bool button_down(unsigned button) {
    if (!master_pointer) return false;
    if (tracking) return buttons_down[button];
    return query_button(button);
  }
};

KeyState::KeyState() : impl_(std::make_unique<Impl>()) {}
KeyState::~KeyState() = default;

bool KeyState::is_down(std::int32_t vk) {
  if (!impl_->connected()) return false;
  impl_->drain_events();
  if (!impl_->alive()) return false;  // the server went away since the last poll
  if (vk == vk_xbutton1) return impl_->button_down(x_button_back);
  if (vk == vk_xbutton2) return impl_->button_down(x_button_forward);
  return impl_->key_down(vk);
}

}  // namespace corvane::platform
