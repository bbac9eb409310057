// The StatusNotifierItem against a fake panel on a private session bus (the test
// runs under dbus-run-session). The fake owns org.kde.StatusNotifierWatcher on a
// connection of its own and talks to the item through the bus like a real panel.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/tray_sni.hpp"

namespace corvane::host::gtk {
namespace {

using namespace std::chrono_literals;

// Deleter that lets a std::unique_ptr hold a GObject such as a GDBusConnection and drop its
// reference with g_object_unref when the pointer is reset or goes out of scope.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Deleter for owned GVariant references, such as those returned by g_dbus_connection_call_finish,
// g_variant_get_child_value and g_variant_lookup_value, so that each unpacked piece is released at
// scope end.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until `done` holds or 5 s pass.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  // The deadline is fixed once. Because the condition is tested before the clock, a condition that
  // already holds returns true even with a zero limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Non-blocking iteration of the default context (nullptr), so control always comes back to the
    // deadline check. The 1 ms sleep keeps the loop from spinning, so a 5000 ms limit means at
    // most about 5000 passes.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}
// Keeps the main context running for a fixed span, giving the item time to react to bus traffic;
// the condition never holds, so the false result is meaningless and dropped.
void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// Opens a fresh connection rather than the process's shared session connection. The fake panel
// then gets its own unique name on the bus and talks to the item from outside, as a separate
// process would.
std::unique_ptr<GDBusConnection, Unref> connect_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; a failure is only recorded.
  EXPECT_NE(address, nullptr);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // The error text is streamed only when GIO set one. The pointer may be null here and is returned
  // as an empty unique_ptr.
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return std::unique_ptr<GDBusConnection, Unref>(connection);
}

// One method call through the bus, answered while the main context runs (the item
// lives on this thread, so a blocking call would never be answered).
struct Reply {
  // Holds the reply tuple; it is null when the call failed.
  VariantPtr value;
  // Holds GIO's error message; it is empty on success.
  std::string error;
};
Reply call(GDBusConnection* connection, const std::string& dest, const char* path,
           const char* interface, const char* method, GVariant* args) {
  // Lives on this stack frame. The completion callback reaches it through the data pointer, and
  // the function does not return until `done` is set or the pump gives up.
  struct Pending {
    bool done = false;
    Reply reply;
  } pending;
  // The 5000 ms bus timeout matches pump_until's default limit, so a silent peer shows up as a
  // failed pump together with a timeout error.
  g_dbus_connection_call(
      connection, dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        // call_finish returns the reply tuple, or null with `error` set. Either way the result is
        // stored, and `done` is raised last.
        p->reply.value.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) p->reply.error = error->message;
        g_clear_error(&error);
        p->done = true;
      },
      &pending);
  // Pumping instead of blocking lets the item, which lives on this same thread, process the
  // request and answer it.
  EXPECT_TRUE(pump_until([&] { return pending.done; }));
  return std::move(pending.reply);
}

// The panel side: owns the watcher name and records every registration. `host`:
// whether a StatusNotifierHost (a panel that draws items) is registered; `refuse`:
// registrations are answered with an error.
class FakeWatcher {
 public:
  // The defaults describe an ordinary panel: one that hosts items and accepts registrations.
  explicit FakeWatcher(bool host = true, bool refuse = false)
      : host_(host), refuse_(refuse), connection_(connect_bus()) {
    GError* error = nullptr;
    // The introspection data declares only what the item uses: the two Register methods and the
    // two properties. Signals need no declaration, because set_host emits them directly.
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
        "direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
        "direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        &error);
    EXPECT_NE(node_, nullptr);
    // A single static vtable serves every instance; the object is told apart by the `this` user
    // data. set_property is null, so both properties are read-only.
    static const GDBusInterfaceVTable vtable = {
        &FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {}};
    // The node holds exactly one interface, so interfaces[0] is the watcher interface.
    registration_ =
        g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, &error);
    EXPECT_NE(registration_, 0u);
    g_clear_error(&error);
    // The name is owned on this private connection. on_acquired only flips owned_, and no
    // name-lost handler is given.
    owner_ = g_bus_own_name_on_connection(connection_.get(), "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, nullptr, this,
                                          nullptr);
    // The constructor waits until the name is really owned, so a test that has just built a
    // watcher can rely on the bus already showing it.
    EXPECT_TRUE(pump_until([this] { return owned_; }));
  }
  // The name is released first so the bus announces the watcher's departure to the item. After
  // that the object is unregistered, the connection is closed and the node info is freed.
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node_);
  }

  GDBusConnection* connection() const { return connection_.get(); }
  // Every RegisterStatusNotifierItem argument is appended, including refused ones and repeats, in
  // arrival order.
  std::vector<std::string> registered;  // service names as passed

  // A panel starts or stops hosting items, announced as a real watcher does.
  void set_host(bool host) {
    // host_ is updated before the signal goes out, so a property read triggered by that signal
    // already sees the new value.
    host_ = host;
    // A null destination broadcasts the signal, and it carries no arguments, so the item has to
    // react to the signal name alone.
    g_dbus_connection_emit_signal(
        connection_.get(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
  }

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeWatcher*>(self)->owned_ = true;
  }
  // Handles all methods of the interface. RegisterStatusNotifierHost and an accepted item
  // registration both get an empty success reply at the bottom.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer self) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // "&s" borrows the string from args, which is only valid during this call; emplace_back
      // copies it.
      g_variant_get(args, "(&s)", &service);
      auto* watcher = static_cast<FakeWatcher*>(self);
      // The registration is recorded before the refusal check, so tests can see that a refused
      // item still tried to register.
      watcher->registered.emplace_back(service);
      if (watcher->refuse_) {
        // The early return matters because an invocation may be answered only once.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                              "refused");
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer self) {
    // ProtocolVersion is always 0. Every other property, which here can only be
    // IsStatusNotifierHostRegistered, reports host_.
    if (std::string_view(property) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_boolean(static_cast<FakeWatcher*>(self)->host_);
  }

  bool host_;
  bool refuse_;

  // Declared after host_ and refuse_ and before node_, so the member initialiser list runs in
  // declaration order and the connection exists before the constructor body uses it.
  std::unique_ptr<GDBusConnection, Unref> connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  // Written by on_acquired; the constructor polls it until the name is owned.
  bool owned_ = false;
};

// Order matters: the layout hands out menu ids 1 to 5 in this order, so tests address id 2 as
// toggle_mute, id 4 as toggle_game_mode and id 5 as quit.
const std::vector<std::pair<std::string, std::string>> tray_items = {
    {"show_hide", "Corvane'yı Göster / Gizle"},
    {"toggle_mute", "Mikrofonu Sustur / Aç"},
    {"toggle_deafen", "Sağırlaştır / Aç"},
    {"toggle_game_mode", "Oyun Modu Aç / Kapat"},
    {"quit", "Corvane'dan Çık"},
};
// Expected back as the title field, element 2, of the item's ToolTip property.
const std::string tooltip = "Corvane — Ultra Düşük Kaynaklı İletişim";

// Sink for what the tray reports. The handlers capture it by reference, so it must outlive the
// tray built from it.
struct Recorded {
  std::vector<TrayClick> clicks;
  std::vector<std::string> menu_ids;
};

// Builds a tray with the default menu, an optional icon and handlers that record into `recorded`.
// On a failed create, the failure is reported and nullptr is returned.
std::unique_ptr<SniTray> make_tray(
    Recorded& recorded, std::optional<Image> icon = std::nullopt,
    std::vector<std::pair<std::string, std::string>> items = tray_items) {
  TrayConfig config;
  config.id = "corvane-tray";
  config.tooltip = tooltip;
  for (auto& [id, text] : items) config.menu.items.push_back(MenuItem{id, text, true, {}});
  // With menu_on_left_click off, the panel's Activate reaches on_icon_event as a left click, as
  // ClicksAndChosenItemsReachTheHandlers checks.
  config.menu_on_left_click = false;
  config.icon = std::move(icon);
  // Only TrayClick alternatives of the event variant are kept; other icon events are ignored.
  config.on_icon_event = [&recorded](const App&, const TrayIconEvent& event) {
    if (const auto* click = std::get_if<TrayClick>(&event)) recorded.clicks.push_back(*click);
  };
  config.on_menu_event = [&recorded](const App&, const MenuEvent& event) {
    recorded.menu_ids.push_back(event.id);
  };
  auto tray = SniTray::create(std::move(config), App{});
  EXPECT_TRUE(tray) << (tray ? "" : tray.error().message);
  return tray ? std::move(*tray) : nullptr;
}

// The bus name the item is expected to request. For example, with pid 1234 it is
// org.kde.StatusNotifierItem-1234-1.
const std::string item_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

// GetAll replies with a one-element tuple (a{sv}), and child 0 unwraps the dictionary. A failed
// call yields nullptr.
VariantPtr item_properties(GDBusConnection* connection) {
  auto reply = call(connection, item_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                    "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  EXPECT_EQ(reply.error, "");
  if (!reply.value) return nullptr;
  return VariantPtr(g_variant_get_child_value(reply.value.get(), 0));
}

// g_variant_lookup returns false when the key is absent or its value is not a string, and both
// cases read as "<missing>". "&s" borrows from the dictionary, and the return value copies it.
std::string lookup_string(GVariant* dict, const char* key) {
  const char* text = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &text)) return "<missing>";
  return text;
}

TEST(SniTray, RegistersAndDescribesItself) {
  FakeWatcher watcher;
  Recorded recorded;
  // A uniform colour, so every scaled pixel is the same ARGB quadruple.
  Image icon{std::vector<std::uint8_t>(32 * 32 * 4), 32, 32};
  // Pixels are stored as RGBA, four bytes each, so stepping by 4 paints all 1024 pixels of the
  // 32x32 image alike.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x11;
    icon.rgba[i + 1] = 0x22;
    icon.rgba[i + 2] = 0x33;
    icon.rgba[i + 3] = 0xff;
  }
  auto tray = make_tray(recorded, icon);
  // Registration happens asynchronously after create, so the test pumps until the watcher has
  // recorded it.
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  // Exactly one registration, carrying the item's bus name rather than an object path.
  EXPECT_EQ(watcher.registered, std::vector<std::string>{item_name});

  auto props = item_properties(watcher.connection());
  ASSERT_TRUE(props);
  EXPECT_EQ(lookup_string(props.get(), "Category"), "ApplicationStatus");
  EXPECT_EQ(lookup_string(props.get(), "Id"), "corvane-tray");
  EXPECT_EQ(lookup_string(props.get(), "Status"), "Active");
  gboolean is_menu = TRUE;
  // is_menu starts TRUE so that only a real false from the item can pass.
  ASSERT_TRUE(g_variant_lookup(props.get(), "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu);
  const char* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(props.get(), "Menu", "&o", &menu));
  EXPECT_STREQ(menu, "/MenuBar");

  // The ToolTip type is (icon name, icon pixmaps, title, description), and child 2 is the title.
  VariantPtr tip(g_variant_lookup_value(props.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
  ASSERT_TRUE(tip);
  const char* tip_title = nullptr;
  g_variant_get_child(tip.get(), 2, "&s", &tip_title);
  EXPECT_EQ(std::string(tip_title), tooltip);

  VariantPtr pixmaps(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
    VariantPtr entry(g_variant_get_child_value(pixmaps.get(), i));
    gint32 width = 0, height = 0;
    g_variant_get_child(entry.get(), 0, "i", &width);
    g_variant_get_child(entry.get(), 1, "i", &height);
    VariantPtr bytes(g_variant_get_child_value(entry.get(), 2));
    gsize length = 0;
    const auto* data =
        static_cast<const guint8*>(g_variant_get_fixed_array(bytes.get(), &length, 1));
    // Each pixmap carries 4 bytes per pixel; a 16x16 entry, for example, must hold 1024 bytes.
    ASSERT_EQ(length, static_cast<gsize>(width) * height * 4);
    EXPECT_EQ(width, height);
    sizes.push_back(width);
    // The source bytes 11 22 33 ff come back as ff 11 22 33: the item sends ARGB with alpha first.
    EXPECT_EQ(std::vector<guint8>(data, data + 4), (std::vector<guint8>{0xff, 0x11, 0x22, 0x33}));
  }
  // One square pixmap per listed size, in ascending order, produced from the single 32x32 source,
  // including an enlarged 48.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));

  // Withdrawn with the object.
  tray.reset();
  // Asks the bus daemon whether the item's name still has an owner, which shows that destroying
  // the tray released it.
  auto owner =
      call(watcher.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", item_name.c_str()));
  ASSERT_TRUE(owner.value);
  // Starts TRUE so a reply that fails to unpack cannot pass the check.
  gboolean has_owner = TRUE;
  g_variant_get(owner.value.get(), "(b)", &has_owner);
  EXPECT_FALSE(has_owner);
}

TEST(SniTray, RegistersWhenAWatcherAppearsAndAgainForANewOne) {
  Recorded recorded;
  auto tray = make_tray(recorded);
  pump_for(200ms);  // no panel yet: the item waits
  {
    // Scoped so that its destructor drops the watcher name before the next watcher appears.
    FakeWatcher first;
    ASSERT_TRUE(pump_until([&] { return first.registered.size() == 1; }));
    auto props = item_properties(first.connection());
    ASSERT_TRUE(props);
    VariantPtr pixmaps(
        g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(pixmaps);
    EXPECT_EQ(g_variant_n_children(pixmaps.get()), 0u);  // no image, no pixmaps
  }
  // This gap lets the item see the first watcher vanish before another one claims the name.
  pump_for(100ms);
  FakeWatcher second;  // a restarted panel
  ASSERT_TRUE(pump_until([&] { return second.registered.size() == 1; }));
  // The item registers again with the new watcher under the same bus name.
  EXPECT_EQ(second.registered[0], item_name);
}

// A menu node is (id, properties, children), and child 1 is the a{sv} of properties.
std::string label_of(GVariant* node) {
  VariantPtr props(g_variant_get_child_value(node, 1));
  return lookup_string(props.get(), "label");
}

TEST(SniTray, MenuListsTheItemsInOrder) {
  FakeWatcher watcher;
  Recorded recorded;
  auto tray = make_tray(recorded);
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  GDBusConnection* panel = watcher.connection();

  // Properties.Get replies (v), so the value is unwrapped twice: first the tuple, then the
  // variant. The version must be the uint32 3.
  auto version = call(panel, item_name, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_TRUE(version.value);
  VariantPtr boxed(g_variant_get_child_value(version.value.get(), 0));
  VariantPtr number(g_variant_get_variant(boxed.get()));
  EXPECT_EQ(g_variant_get_uint32(number.get()), 3u);

  // Arguments are parent 0 (the root), depth -1 for the whole tree, and an empty name list for all
  // properties. The reply is (revision, layout), so child 1 is the root node.
  auto layout = call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout.value) << layout.error;
  VariantPtr root(g_variant_get_child_value(layout.value.get(), 1));
  gint32 root_id = -1;
  g_variant_get_child(root.get(), 0, "i", &root_id);
  EXPECT_EQ(root_id, 0);
  VariantPtr root_props(g_variant_get_child_value(root.get(), 1));
  // children-display "submenu" on the root tells the panel that the root has children to show.
  EXPECT_EQ(lookup_string(root_props.get(), "children-display"), "submenu");
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  // Children arrive as an av, with each node boxed in a variant, which is unwrapped just below.
  ASSERT_EQ(g_variant_n_children(children.get()), tray_items.size());
  for (gsize i = 0; i < tray_items.size(); ++i) {
    VariantPtr boxed_child(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed_child.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    // The root has id 0, and items count from 1 in configuration order.
    EXPECT_EQ(id, static_cast<gint32>(i + 1));
    EXPECT_EQ(label_of(child.get()), tray_items[i].second);
    VariantPtr props(g_variant_get_child_value(child.get(), 1));
    gboolean enabled = FALSE, visible = FALSE;
    EXPECT_TRUE(g_variant_lookup(props.get(), "enabled", "b", &enabled) && enabled);
    EXPECT_TRUE(g_variant_lookup(props.get(), "visible", "b", &visible) && visible);
  }

  // The ids are requested out of order, 5 before 1. The first entry of the reply must be quit,
  // which shows that the reply keeps the requested order.
  const gint32 ids[] = {5, 1};
  auto group =
      call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
           g_variant_new("(@ai@as)",
                         g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                         g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(group.value) << group.error;
  VariantPtr list(g_variant_get_child_value(group.value.get(), 0));
  ASSERT_EQ(g_variant_n_children(list.get()), 2u);
  VariantPtr first(g_variant_get_child_value(list.get(), 0));
  EXPECT_EQ(label_of(first.get()), tray_items[4].second);

  // A false needUpdate tells the panel that the layout it already fetched is still current.
  auto about = call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                    g_variant_new("(i)", 0));
  ASSERT_TRUE(about.value);
  gboolean update = TRUE;
  g_variant_get(about.value.get(), "(b)", &update);
  EXPECT_FALSE(update);

  // Parent 6 is one past the last item id (5), so the call has to fail rather than return an empty
  // tree.
  auto bad = call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 6, -1, g_variant_new_strv(nullptr, 0)));
  EXPECT_FALSE(bad.value);
}

TEST(SniTray, ClicksAndChosenItemsReachTheHandlers) {
  FakeWatcher watcher;
  Recorded recorded;
  auto tray = make_tray(recorded);
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  GDBusConnection* panel = watcher.connection();

  // All three calls pass the same position (10, 20); the checks below depend only on which method
  // was called.
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    auto reply = call(panel, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                      g_variant_new("(ii)", 10, 20));
    EXPECT_TRUE(reply.value) << method << ": " << reply.error;  // Activate must succeed
  }
  // Scroll must succeed, but it adds nothing to clicks, which is why exactly three clicks are
  // expected.
  auto scroll = call(panel, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                     "Scroll", g_variant_new("(is)", 1, "vertical"));
  EXPECT_TRUE(scroll.value);
  ASSERT_EQ(recorded.clicks.size(), 3u);
  // Activate maps to left, SecondaryActivate to middle and ContextMenu to right, each reported as
  // a release.
  EXPECT_EQ(recorded.clicks[0].button, MouseButton::left);
  EXPECT_EQ(recorded.clicks[1].button, MouseButton::middle);
  EXPECT_EQ(recorded.clicks[2].button, MouseButton::right);
  for (const auto& click : recorded.clicks) EXPECT_EQ(click.state, ButtonState::up);

  // Sends a dbusmenu Event with the given id and event kind, an int32 0 as data and a zero
  // timestamp.
  auto event = [&](gint32 id, const char* kind) {
    return call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
  };
  // Id 2 is toggle_mute, the first name expected in menu_ids.
  EXPECT_TRUE(event(2, "clicked").value);
  EXPECT_TRUE(event(3, "hovered").value);  // only clicks choose an item
  // "opened" on the root succeeds but is not reported as a choice.
  EXPECT_TRUE(event(0, "opened").value);
  // Id 9 names no item, so the call fails and records nothing.
  EXPECT_FALSE(event(9, "clicked").value);
  // A mixed group with id 4 (toggle_game_mode) and the unknown id 42. The call succeeds, and its
  // idErrors list names only the bad id.
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 4, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 42, "clicked", g_variant_new_int32(0), 0u);
  auto group = call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                    g_variant_new("(a(isvu))", &events));
  ASSERT_TRUE(group.value) << group.error;
  VariantPtr errors(g_variant_get_child_value(group.value.get(), 0));
  ASSERT_EQ(g_variant_n_children(errors.get()), 1u);
  // When every id in the group is unknown, the whole EventGroup call fails instead of returning a
  // list of errors.
  GVariantBuilder unknown;
  g_variant_builder_init(&unknown, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&unknown, "(isvu)", 42, "clicked", g_variant_new_int32(0), 0u);
  EXPECT_FALSE(call(panel, item_name, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                    g_variant_new("(a(isvu))", &unknown))
                   .value);
  // Only clicks on known ids reached the handler, in the order they were sent.
  EXPECT_EQ(recorded.menu_ids, (std::vector<std::string>{"toggle_mute", "toggle_game_mode"}));
}

TEST(SniTray, UnderscoresAreNotMnemonics) {
  FakeWatcher watcher;
  Recorded recorded;
  // A one-item menu whose label holds a single underscore and a double underscore.
  auto tray = make_tray(recorded, std::nullopt, {{"a", "a_b __c"}});
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  auto reply = call(watcher.connection(), item_name, "/MenuBar", "com.canonical.dbusmenu",
                    "GetProperty", g_variant_new("(is)", 1, "label"));
  ASSERT_TRUE(reply.value) << reply.error;
  VariantPtr boxed(g_variant_get_child_value(reply.value.get(), 0));
  VariantPtr label(g_variant_get_variant(boxed.get()));
  // Each underscore is doubled, "a_b __c" becoming "a__b ____c", so the panel shows them literally
  // instead of treating them as mnemonic markers.
  EXPECT_STREQ(g_variant_get_string(label.get(), nullptr), "a__b ____c");
}

// Shown means a panel can bring the window back: a watcher took the item and
// reports a host. Stock GNOME has neither; a watcher without a host draws nothing.
TEST(SniTray, ShownOnlyWhileAWatcherHostsTheItem) {
  Recorded recorded;
  auto tray = make_tray(recorded);
  pump_for(100ms);
  EXPECT_FALSE(tray->shown());  // no watcher on the bus
  {
    // A watcher without a host: the item registers but must not count as shown.
    FakeWatcher watcher(/*host=*/false);
    ASSERT_TRUE(pump_until([&] { return watcher.registered.size() == 1; }));
    pump_for(100ms);
    EXPECT_FALSE(tray->shown());
    // Shown follows the host signals both ways, and the state is polled after each toggle.
    watcher.set_host(true);
    ASSERT_TRUE(pump_until([&] { return tray->shown(); }));
    watcher.set_host(false);
    ASSERT_TRUE(pump_until([&] { return !tray->shown(); }));
    watcher.set_host(true);
    ASSERT_TRUE(pump_until([&] { return tray->shown(); }));
  }
  ASSERT_TRUE(pump_until([&] { return !tray->shown(); }));  // the watcher went away
  {
    // A host is present, but the registration is refused. The attempt is recorded, yet the item
    // stays hidden.
    FakeWatcher refusing(/*host=*/true, /*refuse=*/true);
    ASSERT_TRUE(pump_until([&] { return refusing.registered.size() == 1; }));
    pump_for(100ms);
    EXPECT_FALSE(tray->shown());
  }
  pump_for(100ms);
  // A new watcher after the refusing one is gone; the item registers again and shows.
  FakeWatcher restarted;  // a panel that comes back
  ASSERT_TRUE(pump_until([&] { return tray->shown(); }));
}

// Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
TEST(SniTrayNoBus, StartsWithoutASessionBus) {
  Recorded recorded;
  auto tray = make_tray(recorded);
  // Creation succeeds even when the session bus cannot be reached.
  ASSERT_TRUE(tray);
  pump_for(50ms);
  // With no bus at all, the tray never reports itself as shown.
  EXPECT_FALSE(tray->shown());
}

}  // namespace
}  // namespace corvane::host::gtk
