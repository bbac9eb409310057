/*
 * Publishes a tray icon and its flat menu on the D-Bus session bus through the StatusNotifierItem
 * and dbusmenu interfaces. SniTray::create builds the tray and start() exports both objects, owns
 * a per-process bus name and watches the watcher name. Registration with the watcher waits until
 * both the name is ours and the watcher is present; after acceptance the host flag is read, and
 * shown() needs all three. Watcher replies carry an epoch, so answers meant for an earlier watcher
 * owner or for a destroyed tray are dropped. Panel calls are answered from config_, and the click
 * or menu callbacks run only after the reply is sent.
 */
#include "host/gtk/tray_sni.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/gtk/gobject_ptr.hpp"

namespace corvane::host::gtk {
namespace {

// Object paths and interface names where both objects are exported; the interface strings must
// match the names in introspection_xml or the interface lookup in start() finds nothing.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Reported through the dbusmenu Version property.
constexpr std::uint32_t dbusmenu_version = 3;
// The panel picks the best fit; these cover the usual panel heights at 1x and 2x.
constexpr std::array<int, 5> pixmap_sizes = {16, 22, 24, 32, 48};

// Parsed once in start(); each interface block is looked up by name and its declared properties
// and methods are what GDBus routes to the vtable handlers below.
constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Deleter so a parsed node tree held in a unique_ptr is released through its own unref.
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
// Deleter for owned GVariant references; it must only hold non-floating values or references
// returned as owned.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// dbusmenu reads "_" as a mnemonic marker; a literal one is written twice.
std::string menu_label(std::string_view text) {
  // Doubles every underscore, so "Save_as" becomes "Save__as" and shows one underscore instead of
  // marking a mnemonic.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// One pixmap entry (width, height, ARGB32 bytes in network order) of `source`
// scaled to size x size.
GVariant* pixmap_entry(GdkPixbuf* source, int size) {
  // A new pixbuf per size; if scaling fails the entry is skipped by the caller rather than added
  // empty.
  GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
  if (!scaled) return nullptr;
  // Rows may be padded, so each row starts at y * stride rather than y * size * channels.
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const int channels = gdk_pixbuf_get_n_channels(scaled.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
  std::vector<guint8> argb(static_cast<std::size_t>(size) * size * 4);
  std::size_t out = 0;
  for (int y = 0; y < size; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < size; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Bytes go out as alpha, red, green, blue; an RGBA pixel (10, 20, 30, 255) becomes 255, 10,
      // 20, 30, and a 3-channel source gets full alpha.
      argb[out++] = channels == 4 ? p[3] : 0xff;
      argb[out++] = p[0];
      argb[out++] = p[1];
      argb[out++] = p[2];
    }
  }
  // GLib copies the elements into the variant, so argb can be freed when this function returns.
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
  // The returned variant is floating and is taken over by the builder it is added to.
  return g_variant_new("(ii@ay)", size, size, bytes);
}

// The IconPixmap value: the image at every size of pixmap_sizes, or an empty list
// when there is no usable image.
GVariant* icon_pixmaps(const std::optional<Image>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // GdkPixbuf takes int sizes and strides; a window icon is far below the cap.
  const bool usable = icon && icon->width > 0 && icon->height > 0 && icon->width <= 4096 &&
                      icon->height <= 4096 &&
                      icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4;
  // The size checks ensure the pixbuf reads no more than width * height * 4 bytes of rgba, and the
  // 4096 cap keeps width * 4 within int.
  if (usable) {
    // No destroy function: the pixbuf borrows icon->rgba, which outlives it since source is
    // released at the end of this block.
    GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new_from_data(
        icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr));
    if (source) {
      for (int size : pixmap_sizes)
        if (GVariant* entry = pixmap_entry(source.get(), size))
          g_variant_builder_add_value(&list, entry);
    }
  }
  // Sinking the floating result gives the caller an owned reference, which pixmaps_ keeps for the
  // tray's lifetime.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// dbusmenu: an empty list of property names asks for every property.
bool wanted(GVariant* names, const char* name) {
  // A null list counts as empty; GetProperty relies on this to gather every property before
  // picking one.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char* candidate = nullptr;
  // Exact, case-sensitive match against each requested name.
  while (g_variant_iter_next(&iter, "&s", &candidate))
    if (std::string_view(candidate) == name) return true;
  return false;
}

// Holds the whole tray state; the static callbacks recover it from their user data pointer, which
// is this.
class SniTrayImpl final : public SniTray {
 public:
  SniTrayImpl(TrayConfig config, App app) : config_(std::move(config)), app_(std::move(app)) {
    // The name embeds the process id, for example pid 4242 gives
    // "org.kde.StatusNotifierItem-4242-1".
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    pixmaps_.reset(icon_pixmaps(config_.icon));
  }

  // Each step is guarded because start() may have stopped early, leaving connection_ or the ids
  // unset.
  ~SniTrayImpl() override {
    // Replies still on their way must not reach a destroyed tray.
    g_cancellable_cancel(cancellable_.get());
    // Cancelling first makes pending replies arrive as cancelled, and current() then drops them
    // without reading the tray.
    if (host_signals_ && connection_)
      g_dbus_connection_signal_unsubscribe(connection_.get(), host_signals_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (connection_) {
      // Ids come only from successful registrations, so a partially failed start() is undone here
      // too.
      for (guint id : registrations_) g_dbus_connection_unregister_object(connection_.get(), id);
      // The last replies (say, to the click that quits) must leave before we go.
      g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
    }
  }

  // Exports both objects before the name is requested, so the watcher can query them as soon as
  // the name appears.
  Result<void> start() {
    GError* raw_error = nullptr;
    // Blocking; a missing bus is not an error, leaving all flags false so shown() stays false.
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!connection_) {
      // No session bus: the tray stays absent and the application runs on.
      g_clear_error(&raw_error);
      return {};
    }
    // Can only fail on malformed XML; the message is copied out before the error is freed.
    node_.reset(g_dbus_node_info_new_for_xml(introspection_xml, &raw_error));
    if (!node_) {
      std::string text = raw_error->message;
      g_clear_error(&raw_error);
      return fail("tray: " + text);
    }

    // Static because the table is shared by every instance; the instance arrives as user data. No
    // property setter, since all properties are read-only.
    static const GDBusInterfaceVTable item_vtable = {
        &SniTrayImpl::on_item_call, &SniTrayImpl::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        &SniTrayImpl::on_menu_call, &SniTrayImpl::on_menu_property, nullptr, {}};
    // Registers the item interface first, then the menu; an id of zero means failure and stops
    // start() with the bus's message.
    for (auto [path, name, vtable] : {std::tuple{item_path, item_interface, &item_vtable},
                                      std::tuple{menu_path, menu_interface, &menu_vtable}}) {
      GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_.get(), name);
      const guint id = g_dbus_connection_register_object(connection_.get(), path, info, vtable,
                                                         this, nullptr, &raw_error);
      if (!id) {
        std::string text = raw_error->message;
        g_clear_error(&raw_error);
        return fail("tray: " + text);
      }
      registrations_.push_back(id);
    }

    // Any host (un)registration changes whether the item is shown; the signals are
    // taken from whoever owns the watcher name.
    host_signals_ = g_dbus_connection_signal_subscribe(
        connection_.get(), watcher_name, watcher_name, nullptr, watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SniTrayImpl::on_watcher_signal, this, nullptr);
    // DO_NOT_QUEUE: if the name is taken no acquired callback comes, name_acquired_ stays false
    // and the item never registers.
    owner_id_ = g_bus_own_name_on_connection(
        connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &SniTrayImpl::on_name_acquired, nullptr, this, nullptr);
    // GIO also reports the initial state, so appeared or vanished fires once even without a
    // change.
    watch_id_ = g_bus_watch_name_on_connection(
        connection_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &SniTrayImpl::on_watcher_appeared, &SniTrayImpl::on_watcher_vanished, this, nullptr);
    return {};
  }

 private:
  // ---- registration with the watcher ----

  bool shown() const override { return watcher_present_ && item_accepted_ && host_registered_; }

  // An answer to a call made for one owner of the watcher name; dropped when the
  // tray is gone (cancelled) or the name has changed owner since (another epoch).
  struct PendingReply {
    // Tray that made the call, and the watcher epoch at the moment of the call.
    SniTrayImpl* tray;
    unsigned epoch;
  };
  // Takes ownership of the PendingReply and frees it on every path; returns the tray and an owned
  // reply, or null with *value null when the call failed with no answer, was cancelled or is
  // stale.
  static SniTrayImpl* current(GObject* source, GAsyncResult* result, gpointer data,
                              GVariant** value) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* error = nullptr;
    *value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // The cancelled test must come first: after destruction pending->tray is dangling and is only
    // read when not cancelled. A call made at epoch 2 whose reply arrives after a vanish (epoch 3)
    // is dropped.
    if (cancelled || pending->epoch != pending->tray->watcher_epoch_) {
      if (*value) g_variant_unref(*value);
      *value = nullptr;
      return nullptr;
    }
    return pending->tray;
  }

  // No auto-start: a missing watcher is handled by the name watch, not by launching one. The
  // timeout of -1 uses the default.
  void call_watcher(const char* interface, const char* method, GVariant* args,
                    GAsyncReadyCallback done) {
    g_dbus_connection_call(connection_.get(), watcher_name, watcher_path, interface, method, args,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(), done,
                           new PendingReply{this, watcher_epoch_});
  }

  // The watcher looks our name up when we register, so both must be there first.
  void register_if_ready() {
    // Called from both the name and watcher callbacks, so whichever comes second triggers the one
    // registration call.
    if (!name_acquired_ || !watcher_present_) return;
    call_watcher(watcher_name, "RegisterStatusNotifierItem",
                 g_variant_new("(s)", bus_name_.c_str()), &SniTrayImpl::on_registered);
  }

  // value is null when the watcher answered with an error; a cancelled or stale reply has already
  // returned above.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* value = nullptr;
    SniTrayImpl* tray = current(source, result, data, &value);
    if (!tray) return;
    // An error answer leaves the item unaccepted until a new watcher owner appears.
    tray->item_accepted_ = value != nullptr;  // an error answer: the watcher refused us
    if (value) g_variant_unref(value);
    if (tray->item_accepted_) tray->read_host_registered();
  }

  // Reads the watcher's boolean IsStatusNotifierHostRegistered through the standard Properties
  // interface.
  void read_host_registered() {
    call_watcher("org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
                 &SniTrayImpl::on_host_registered_read);
  }

  // The Get reply is a tuple holding one variant; anything other than a boolean true, including an
  // error, counts as no host.
  static void on_host_registered_read(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* value = nullptr;
    SniTrayImpl* tray = current(source, result, data, &value);
    if (!tray) return;
    bool registered = false;
    if (value) {
      VariantPtr reply(value);
      VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
      VariantPtr flag(g_variant_get_variant(boxed.get()));
      registered = g_variant_is_of_type(flag.get(), G_VARIANT_TYPE_BOOLEAN) &&
                   g_variant_get_boolean(flag.get());
    }
    // Also clears a previous true when the last host has gone.
    tray->host_registered_ = registered;
  }

  // StatusNotifierHostRegistered: a panel is there. StatusNotifierHostUnregistered:
  // one went, others may remain, so the watcher is asked again.
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self) {
    // Signals while no watcher is present are ignored; a later appearance resets the flags anyway.
    auto* tray = static_cast<SniTrayImpl*>(self);
    if (!tray->watcher_present_) return;
    const std::string_view name = signal;
    // A registration sets the flag directly even before acceptance; shown() still needs
    // item_accepted_.
    if (name == "StatusNotifierHostRegistered")
      tray->host_registered_ = true;
    else if (name == "StatusNotifierHostUnregistered" && tray->item_accepted_)
      tray->read_host_registered();
  }

  // Bumping the epoch invalidates every call in flight to the previous owner; the flags return to
  // false until the new owner answers.
  void forget_watcher() {
    ++watcher_epoch_;
    item_accepted_ = false;
    host_registered_ = false;
  }

  // Only ever true once, since nothing clears it.
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTrayImpl*>(self);
    tray->name_acquired_ = true;
    tray->register_if_ready();
  }
  // A new owner of the watcher name means a new panel: it knows nothing of us yet.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    // The reset comes before marking presence so that register_if_ready starts from a fresh epoch
    // with cleared flags.
    auto* tray = static_cast<SniTrayImpl*>(self);
    tray->forget_watcher();
    tray->watcher_present_ = true;
    tray->register_if_ready();
  }
  // Presence becomes false, so register_if_ready waits until the name reappears.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTrayImpl*>(self);
    tray->forget_watcher();
    tray->watcher_present_ = false;
  }

  // ---- org.kde.StatusNotifierItem ----

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer self) {
    // Each getter returns a new or extra reference, which GDBus takes over.
    auto* tray = static_cast<SniTrayImpl*>(self);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->config_.id.c_str());
    if (name == "Title") return g_variant_new_string(tray->title().c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Both empty so the panel falls back to IconPixmap.
    if (name == "IconName" || name == "IconThemePath") return g_variant_new_string("");
    // Hands out another reference to the cached list; the icon is converted once, in the
    // constructor.
    if (name == "IconPixmap") return g_variant_ref(tray->pixmaps_.get());
    // The title shown in the panel comes from the application or id, while the tooltip text comes
    // from config_.
    if (name == "ToolTip") {
      // (icon name, icon pixmaps, title, description): the tooltip is the title.
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tray->config_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    // Any other name, for example one the interface XML does not declare, gets an unknown-property
    // error.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // The arguments (x, y or scroll delta) are ignored; every method, Scroll included, gets an empty
  // reply.
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self) {
    auto* tray = static_cast<SniTrayImpl*>(self);
    const std::string_view name = method;
    // Answer first: the handler may end the application.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate maps to left, SecondaryActivate to middle and ContextMenu to right, each as a
    // button-up click.
    if (name == "Activate")
      tray->icon_event(TrayClick{MouseButton::left, ButtonState::up});
    else if (name == "SecondaryActivate")
      tray->icon_event(TrayClick{MouseButton::middle, ButtonState::up});
    else if (name == "ContextMenu")
      tray->icon_event(TrayClick{MouseButton::right, ButtonState::up});
    // Scroll: nothing to do.
  }

  // An unset callback makes clicks no-ops.
  void icon_event(const TrayIconEvent& event) {
    if (config_.on_icon_event) config_.on_icon_event(app_, event);
  }

  // Falls back to the configured id when app_ tests false.
  std::string title() const { return app_ ? app_.info().name : config_.id; }

  // ---- com.canonical.dbusmenu ----
  // Item ids: 0 is the root, 1..n the menu's items in order.

  const MenuItem* item(gint32 id) const {
    // Ids map one to one onto the list: with three items, 3 gives items[2], while 0 and 4 give
    // null.
    if (id < 1 || static_cast<std::size_t>(id) > config_.menu.items.size()) return nullptr;
    return &config_.menu.items[static_cast<std::size_t>(id) - 1];
  }
  // The root, id 0, has no MenuItem but is still a valid id.
  bool known(gint32 id) const { return id == 0 || item(id); }

  // Returns a floating a{sv}; an unknown id yields an empty dictionary, and only requested names
  // are included.
  GVariant* properties(gint32 id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The root's single property tells the panel its children form a submenu.
    if (id == 0) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const MenuItem* entry = item(id)) {
      if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label",
                              g_variant_new_string(menu_label(entry->text).c_str()));
      if (wanted(names, "enabled"))
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
      if (wanted(names, "visible"))
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // depth -1 means unlimited and 0 means this node only; items are flat, so item nodes always come
  // with an empty child list.
  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // With two items and depth -1, the root lists children 1 and 2, each wrapped in a variant,
    // with their properties and no children.
    if (id == 0 && depth != 0) {
      for (std::size_t i = 1; i <= config_.menu.items.size(); ++i)
        g_variant_builder_add(&children, "v",
                              layout(static_cast<gint32>(i), depth < 0 ? -1 : depth - 1, names));
    }
    // The floating properties value is consumed by the "@a{sv}" slot and the builder by the "av"
    // slot.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
  }

  // Passes the item's own configured id to the callback, not the dbusmenu position number.
  void menu_event(gint32 id, std::string_view event_id) {
    const MenuItem* entry = item(id);
    // Only "clicked" on an enabled item counts; other event names such as hover are dropped.
    if (!entry || !entry->enabled || event_id != "clicked") return;
    if (config_.on_menu_event) config_.on_menu_event(app_, MenuEvent{entry->id});
  }

  // The menu-wide properties are fixed values, so no instance is needed.
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(dbusmenu_version);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    // An empty string array.
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Unknown ids get an invalid-args error; every other method result is built from config_ and the
  // item id scheme above.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                           gpointer self) {
    auto* tray = static_cast<SniTrayImpl*>(self);
    const std::string_view name = method;
    // Returning the lambda's void result lets each branch answer and leave in one statement.
    auto unknown_id = [invocation](gint32 id) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu item with id %d", id);
    };

    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      // An owned reference to the requested names, released when the branch ends.
      VariantPtr names(g_variant_get_child_value(args, 2));
      g_variant_get_child(args, 0, "i", &parent);
      g_variant_get_child(args, 1, "i", &depth);
      // Only the parent id is checked; any depth is accepted.
      if (!tray->known(parent)) return unknown_id(parent);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", tray->revision_,
                                    tray->layout(parent, depth, names.get())));
    } else if (name == "GetGroupProperties") {
      VariantPtr ids(g_variant_get_child_value(args, 0));
      VariantPtr names(g_variant_get_child_value(args, 1));
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      // Points into the ids variant, which stays alive through the VariantPtr while the ids are
      // copied.
      const auto* list =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
      // An empty list asks for every item.
      std::vector<gint32> wanted_ids(list, list + count);
      // Fills ids 0..n, the root plus every item, for n items.
      if (wanted_ids.empty())
        for (std::size_t i = 0; i <= tray->config_.menu.items.size(); ++i)
          wanted_ids.push_back(static_cast<gint32>(i));
      // Unknown ids are silently left out of the answer, not reported as errors.
      for (gint32 id : wanted_ids)
        if (tray->known(id))
          g_variant_builder_add(&result, "(i@a{sv})", id, tray->properties(id, names.get()));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* property = nullptr;
      // property points into args and is used before the invocation is answered.
      g_variant_get(args, "(i&s)", &id, &property);
      if (!tray->known(id)) return unknown_id(id);
      // Gathers every property, then picks one; sinking the floating dictionary lets the
      // VariantPtr own it.
      VariantPtr props(g_variant_ref_sink(tray->properties(id, nullptr)));
      // Returns an owned reference or null; the root has only children-display, so asking it for
      // "label" fails.
      GVariant* value = g_variant_lookup_value(props.get(), property, nullptr);
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, property);
        return;
      }
      // The "v" slot takes its own reference, so the lookup's reference is released after.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      // The data and timestamp arguments are not read.
      g_variant_get_child(args, 0, "i", &id);
      g_variant_get_child(args, 1, "&s", &event_id);
      if (!tray->known(id)) return unknown_id(id);
      // event_id points into the call arguments, which may go with the invocation once it is
      // answered, so it is copied first.
      const std::string event(event_id);
      // Answer first: the handler may end the application.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      tray->menu_event(id, event);
    } else if (name == "EventGroup") {
      // Each entry is (id, event name, data, timestamp); data and timestamp are skipped.
      VariantPtr events(g_variant_get_child_value(args, 0));
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> accepted;
      GVariantIter iter;
      g_variant_iter_init(&iter, events.get());
      gint32 id = 0;
      const char* event_id = nullptr;
      // The event name is copied into accepted because it points into the events variant.
      while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
        if (tray->known(id))
          accepted.emplace_back(id, event_id);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      // An empty group is not an error and returns an empty error list.
      if (accepted.empty() && g_variant_n_children(events.get()) > 0) {
        // dbusmenu: when no id of the group is known the whole call fails.
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item of the group exists");
        return;
      }
      // Unknown ids are reported back while the known ones still run.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      // Events run in the order sent, each only after the reply.
      for (const auto& [event_item, event] : accepted) tray->menu_event(event_item, event);
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(args, "(i)", &id);
      if (!tray->known(id)) return unknown_id(id);
      // The menu never changes, so the panel's copy never needs an update.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      // The updates list stays empty since the menu never changes; only unknown ids are reported.
      VariantPtr ids(g_variant_get_child_value(args, 0));
      GVariantBuilder updates;
      GVariantBuilder errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, ids.get());
      gint32 id = 0;
      while (g_variant_iter_next(&iter, "i", &id))
        if (!tray->known(id)) g_variant_builder_add(&errors, "i", id);
      // Answers even when every id is unknown, unlike EventGroup.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  // Menu items, icon, tooltip and callbacks; read by every handler and never changed in this
  // class.
  TrayConfig config_;
  App app_;
  // Requested on the bus and passed to the watcher on registration.
  std::string bus_name_;
  // Owned, non-floating IconPixmap value; an empty list when the icon was unusable.
  VariantPtr pixmaps_;
  // Layout revision returned by GetLayout; nothing here changes it.
  std::uint32_t revision_ = 1;
  GObjectPtr<GDBusConnection> connection_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  // Object registration ids, undone in the destructor.
  std::vector<guint> registrations_;
  // Owner, watch and signal subscription ids; zero means not set up, and the destructor skips
  // those.
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  // The four flags of the registration handshake; the last three are reset by forget_watcher.
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool item_accepted_ = false;
  bool host_registered_ = false;
  unsigned watcher_epoch_ = 0;  // counts changes of the watcher name's owner
  guint host_signals_ = 0;
  // Shared by every watcher call and cancelled once in the destructor.
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
};

}  // namespace

// On a failed start the local unique_ptr destroys the tray, whose destructor undoes any partial
// setup.
Result<std::unique_ptr<SniTray>> SniTray::create(TrayConfig config, App app) {
  auto tray = std::make_unique<SniTrayImpl>(std::move(config), std::move(app));
  // Passes the error from start() on unchanged.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<SniTray>(std::move(tray));
}

}  // namespace corvane::host::gtk
