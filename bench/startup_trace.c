// A preload library for the start-up timeline (bench/startup.py --timeline): it
// timestamps the library calls that mark the steps of start-up, without changing the
// program. Each line of $CORVANE_TRACE_LOG is
//   <CLOCK_MONOTONIC ns> <pid> <tid> <event> [detail]
// written with one append each, so the UI, web and network processes (which inherit
// LD_PRELOAD) share the file. Only the first few calls of a kind are logged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Wraps chosen GTK, WebKit, GLib, X11, pthread and libc calls by defining functions with the same
// names, so the preloaded copy is found before the real one. Each wrapper logs through trace, then
// forwards to the next definition, found by REAL. A few wrappers attach GLib signal handlers that
// log later events. The constructor opens the log fd that every wrapper reads, and trace does
// nothing while it stays -1. Static atomic counters, tested by first, cap how many calls of each
// kind are logged. The typedefs supply the GLib type names without including GLib headers.
typedef void* gpointer;
typedef int gboolean;
typedef unsigned long gulong;
typedef void (*GCallback)(void);

static int log_fd = -1;

static void trace(const char* event, const char* detail) {
  // log_fd stays -1 when CORVANE_TRACE_LOG is unset or its open failed, so every event is then
  // dropped.
  if (log_fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[512];
  int n = snprintf(line, sizeof line, "%lld %d %ld %s %s\n",
                   (long long)now.tv_sec * 1000000000LL + now.tv_nsec, getpid(),
                   (long)syscall(SYS_gettid), event, detail ? detail : "");
  // snprintf returns the length it would have needed, so a long detail can exceed the buffer; this
  // keeps the write within line.
  if (n > (int)sizeof line) n = sizeof line;
  if (n > 0) (void)!write(log_fd, line, (size_t)n);
}

// True for the first `limit` calls counted by `counter`.
static int first(atomic_int* counter, int limit) { return atomic_fetch_add(counter, 1) < limit; }

// RTLD_NEXT finds the next definition after this library, the one the program would otherwise have
// called, and __typeof__(&name) casts it to the wrapper's own signature. The lookup runs on every
// call.
#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("CORVANE_TRACE_LOG");
  // O_CLOEXEC keeps the fd out of exec'd children; they inherit the environment instead and open
  // the file in their own constructor.
  if (path) log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  char exe[256] = "";
  // readlink adds no terminator, so one byte of exe is kept free for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) exe[n] = 0;
  // Only the executable's base name is logged, e.g. /usr/bin/foo gives foo.
  const char* base = strrchr(exe, '/');
  trace("process-start", base ? base + 1 : exe);
}

// ---- GTK and WebKit in the UI process

gboolean gtk_init_check(int* argc, char*** argv) {
  // The gap between the begin and end lines is the time spent in the real call.
  trace("gtk-init-begin", NULL);
  gboolean ok = REAL(gtk_init_check)(argc, argv);
  trace("gtk-init-end", NULL);
  return ok;
}

gpointer webkit_web_context_new(void) {
  trace("web-context-begin", NULL);
  gpointer context = REAL(webkit_web_context_new)();
  trace("web-context-end", NULL);
  return context;
}

gpointer webkit_user_content_manager_new(void) {
  // Only a begin mark is logged for this call.
  trace("window-create-begin", NULL);
  return REAL(webkit_user_content_manager_new)();
}

// Declared here so that REAL can take its type; this library does not wrap it, so REAL returns the
// real one.
gpointer g_signal_connect_data(gpointer instance, const char* signal, GCallback handler,
                               gpointer data, gpointer destroy, int flags);

static void on_load_changed(gpointer view, int event, gpointer data) {
  (void)view, (void)data;
  static const char* names[] = {"load-started", "load-redirected", "load-committed",
                                "load-finished"};
  // event indexes names in WebKit's load-event order; values outside 0..3 are ignored.
  if (event >= 0 && event < 4) trace(names[event], NULL);
}

static gboolean on_map(gpointer widget, gpointer event, gpointer data) {
  (void)widget, (void)event, (void)data;
  static atomic_int seen;
  if (first(&seen, 1)) trace("window-map-event", NULL);
  // Returning 0 lets any other map-event handlers run as well.
  return 0;
}

void webkit_web_view_load_uri(gpointer view, const char* uri) {
  trace("load-uri", uri);
  // The handler is connected before the real load starts, so the first load-changed emission
  // already finds it.
  REAL(g_signal_connect_data)(view, "load-changed", (GCallback)on_load_changed, NULL, NULL, 0);
  REAL(webkit_web_view_load_uri)(view, uri);
}

void gtk_widget_show(gpointer widget) {
  static atomic_int seen;
  // The raw counter value is kept because both the first and the second call need their own
  // branch.
  const int call = atomic_fetch_add(&seen, 1);
  // The host shows the web view, then the window.
  if (call < 2) trace("widget-show", call == 0 ? "first" : "second");
  // Only the second shown widget, taken as the window, gets the map-event handler.
  if (call == 1) REAL(g_signal_connect_data)(widget, "map-event", (GCallback)on_map, NULL, NULL, 0);
  REAL(gtk_widget_show)(widget);
}

void g_main_loop_run(gpointer loop) {
  static atomic_int seen;
  if (first(&seen, 1)) trace("main-loop-run", NULL);
  REAL(g_main_loop_run)(loop);
}

int XMapWindow(gpointer display, unsigned long window) {
  static atomic_int seen;
  // Only the first three calls are logged.
  if (first(&seen, 3)) trace("x-map-window", NULL);
  return REAL(XMapWindow)(display, window);
}

// ---- child processes and threads

gpointer g_subprocess_launcher_spawnv(gpointer launcher, const char* const* argv, gpointer* error) {
  // argv[0] is cut to its base name when it contains a slash, logged whole when it has none, and
  // left blank when argv is null.
  const char* name = argv && argv[0] ? strrchr(argv[0], '/') : NULL;
  trace("spawn", name ? name + 1 : (argv ? argv[0] : ""));
  return REAL(g_subprocess_launcher_spawnv)(launcher, argv, error);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  static atomic_int seen;
  if (first(&seen, 64)) trace("thread-create", NULL);
  return REAL(pthread_create)(thread, attr, fn, arg);
}

// ---- serving the page

const char* webkit_uri_scheme_request_get_path(gpointer request) {
  // The real call runs first so that its path can go into the log.
  const char* path = REAL(webkit_uri_scheme_request_get_path)(request);
  static atomic_int seen;
  if (first(&seen, 8)) trace("scheme-request", path);
  return path;
}

void webkit_uri_scheme_request_finish_with_response(gpointer request, gpointer response) {
  static atomic_int seen;
  if (first(&seen, 8)) trace("scheme-response", NULL);
  REAL(webkit_uri_scheme_request_finish_with_response)(request, response);
}

// ---- tray registration and first run

gpointer g_bus_get_sync(int type, gpointer cancellable, gpointer* error) {
  trace("bus-connect-begin", NULL);
  gpointer bus = REAL(g_bus_get_sync)(type, cancellable, error);
  trace("bus-connect-end", NULL);
  return bus;
}

unsigned g_bus_own_name_on_connection(gpointer connection, const char* name, int flags,
                                      gpointer acquired, gpointer lost, gpointer data,
                                      gpointer destroy) {
  trace("bus-own-name", name);
  return REAL(g_bus_own_name_on_connection)(connection, name, flags, acquired, lost, data, destroy);
}

int mkdir(const char* path, mode_t mode) {
  if (strstr(path, "Corvane")) trace("mkdir", path);
  return REAL(mkdir)(path, mode);
}

// A null path never matches.
static int interesting(const char* path) {
  return path && (strstr(path, "autostart") || strstr(path, "Corvane"));
}

FILE* fopen(const char* path, const char* mode) {
  if (interesting(path)) trace("fopen", path);
  return REAL(fopen)(path, mode);
}

// Large-file builds call fopen64 by name, so it needs its own wrapper.
FILE* fopen64(const char* path, const char* mode) {
  if (interesting(path)) trace("fopen", path);
  return REAL(fopen64)(path, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // A mode argument follows only when these flags ask for one; otherwise 0 is forwarded, and the
  // real open ignores it.
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (interesting(path)) trace("open", path);
  return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (interesting(path)) trace("open", path);
  return REAL(open64)(path, flags, mode);
}
