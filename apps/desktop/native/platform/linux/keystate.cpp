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
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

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
constexpr xcb_keysym_t xk_grave = 0x60;
constexpr xcb_keysym_t xk_asciitilde = 0x7e;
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

// Keycodes of the US layout under the evdev and xfree86 keycode sets, for layouts
// without a matching keysym (e.g. Cyrillic letters).
constexpr std::uint8_t us_letter_keycodes[26] = {38, 56, 54, 40, 26, 41, 42, 43, 31,
                                                 44, 45, 46, 58, 57, 32, 33, 24, 27,
                                                 39, 28, 30, 55, 25, 53, 29, 52};
constexpr std::uint8_t us_digit_keycodes[10] = {19, 10, 11, 12, 13, 14, 15, 16, 17, 18};

struct KeyMatch {
  xcb_keysym_t keysyms[4] = {};
  std::uint8_t us_keycodes[2] = {};
};

// The keysyms that stand for a virtual key, and its US positions. Empty: not a key.
KeyMatch key_match(std::int32_t vk) {
  if (vk >= 'A' && vk <= 'Z') {
    const auto upper = static_cast<xcb_keysym_t>(vk);
    return {{upper, upper + 0x20}, {us_letter_keycodes[vk - 'A']}};
  }
  if (vk >= '0' && vk <= '9')
    return {{static_cast<xcb_keysym_t>(vk)}, {us_digit_keycodes[vk - '0']}};
  if (vk >= vk_f1 && vk <= vk_f8)
    return {{xk_f1 + static_cast<xcb_keysym_t>(vk - vk_f1)},
            {static_cast<std::uint8_t>(67 + (vk - vk_f1))}};
  switch (vk) {
    case vk_menu:
      // AltGr layouts put ISO_Level3_Shift on the right Alt key; Windows still counts
      // it as Alt.
      return {{xk_alt_l, xk_alt_r, xk_iso_level3_shift}, {64, 108}};
    case vk_rmenu:
      return {{xk_alt_r, xk_iso_level3_shift}, {108}};
    case vk_control:
      return {{xk_control_l, xk_control_r}, {37, 105}};
    case vk_space:
      return {{xk_space}, {65}};
    case vk_capital:
      return {{xk_caps_lock}, {66}};
    case vk_oem_3:
      return {{xk_grave, xk_asciitilde}, {49}};
    default:
      return {};
  }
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

  // The server's keyboard mapping, read on first use and again after MappingNotify.
  std::vector<xcb_keysym_t> keysyms;
  std::uint8_t min_keycode = 0;
  std::uint8_t keysyms_per_keycode = 0;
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
    start_tracking();
    return alive();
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
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(conn.get(), xcb_query_keymap(conn.get()), nullptr));
    if (!keymap) return;
    for (unsigned code = 0; code < 256; ++code)
      keys_down[code] = (keymap->keys[code / 8] >> (code % 8)) & 1u;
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
      if (type == XCB_MAPPING_NOTIFY) {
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

  bool load_mapping() {
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    min_keycode = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        conn.get(), xcb_get_keyboard_mapping(conn.get(), setup->min_keycode, count), nullptr));
    if (!mapping) return false;
    keysyms_per_keycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
    mapping_valid = true;
    return true;
  }

  // Every keycode carrying one of the key's keysyms at any group or level, else its
  // US positions.
  const std::bitset<256>* keycodes_for(std::int32_t vk) {
    if (cached_vk == vk) return &cached_keycodes;
    if (!mapping_valid && !load_mapping()) return nullptr;
    const KeyMatch match = key_match(vk);
    cached_keycodes.reset();
    if (keysyms_per_keycode != 0) {
      for (std::size_t i = 0; i < keysyms.size(); ++i) {
        for (xcb_keysym_t wanted : match.keysyms) {
          if (wanted != 0 && keysyms[i] == wanted) {
            cached_keycodes.set(min_keycode + i / keysyms_per_keycode);
            break;
          }
        }
      }
    }
    if (cached_keycodes.none())
      for (std::uint8_t code : match.us_keycodes)
        if (code != 0) cached_keycodes.set(code);
    cached_vk = vk;
    return &cached_keycodes;
  }

  bool key_down(std::int32_t vk) {
    const auto* codes = keycodes_for(vk);
    if (!codes || codes->none()) return false;
    if (tracking) return (*codes & keys_down).any();
    Reply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(conn.get(), xcb_query_keymap(conn.get()), nullptr));
    if (!keymap) return false;
    for (unsigned code = 0; code < 256; ++code)
      if ((*codes)[code] && (keymap->keys[code / 8] >> (code % 8)) & 1u) return true;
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
