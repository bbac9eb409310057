/* A stand-in for a panel's StatusNotifierWatcher on the session bus of the
 * environment, for end-to-end tests of the tray.
 *
 *   corvane_fake_watcher [--no-host]
 *
 * Owns org.kde.StatusNotifierWatcher, accepts every RegisterStatusNotifierItem and
 * answers IsStatusNotifierHostRegistered with true (false with --no-host). Prints
 * "ready" once it owns the name, "registered <service>" for every item and "asked
 * <property>" for every property read, then runs until it is killed. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* main parses this XML once, and only its first interface is exported. It declares the methods
   that on_call answers and the three read-only properties that on_property answers. Nothing in
   this program emits the two declared signals. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/>"
    "</method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/>"
    "</method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

/* Returned for every property read other than the two that on_property answers by name. main
   clears it for --no-host before the name is requested. */
static gboolean host_registered = TRUE;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* args,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  /* Every method gets an empty success reply, RegisterStatusNotifierHost included, and only item
     registrations are printed. */
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = NULL;
    /* The "&s" form borrows the string from args, so it is valid for this call and is not freed. */
    g_variant_get(args, "(&s)", &service);
    printf("registered %s\n", service);
    /* Flushed at once, so a test reading the pipe sees each line as it happens despite stdout
       buffering. */
    fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* property, GError** error,
                             gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)error, (void)data;
  /* These two get fixed answers and are not printed: version 0, and an empty item list, because
     registrations are not stored. */
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (strcmp(property, "RegisteredStatusNotifierItems") == 0) return g_variant_new_strv(NULL, 0);
  /* Of the declared properties, only IsStatusNotifierHostRegistered reaches here. It is printed
     and answered with host_registered. */
  printf("asked %s\n", property);
  fflush(stdout);
  return g_variant_new_boolean(host_registered);
}

/* No set-property handler, which matches the read-only properties. */
static const GDBusInterfaceVTable vtable = {on_call, on_property, NULL, {0}};

/* Runs as the bus-acquired callback, before the name is owned, so the object is already exported
   by the time "ready" is printed. data is the parsed node handed to g_bus_own_name. */
static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* node = data;
  GError* error = NULL;
  if (!g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                         &vtable, NULL, NULL, &error)) {
    fprintf(stderr, "fake watcher: %s\n", error->message);
    exit(1);
  }
}

static void on_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  puts("ready");
  fflush(stdout);
}

/* With DO_NOT_QUEUE, a name that is already owned ends here instead of waiting in line, and so
   does a missing session bus. */
static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  fprintf(stderr, "fake watcher: no bus or the name is taken\n");
  exit(1);
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--no-host") == 0) host_registered = FALSE;
  GError* error = NULL;
  /* An XML parse failure exits with 1 before the bus is touched. */
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!node) return 1;
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_acquired, on_lost, node, NULL);
  /* The loop is never quit; the process runs until a test kills it. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
