// A real drag from another program, for the end-to-end tests: a small GTK window
// at the screen's top-left corner offers text/uri-list, and XTest moves the
// pointer like a hand would: press on the window, drag to (x, y), hold there,
// release. GTK's own drag machinery (XDND) carries the data to whatever window is
// under the pointer.
//
// usage: corvane_dragsource <uri> <x> <y>
// Prints "offered" when the target asked for the data, then "end <accepted>" when
// the drag is over (1: the target took the drop) or "failed <why>", and exits.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

enum { SOURCE_X = 60, SOURCE_Y = 60, TRAVEL_STEPS = 24, HOLD_STEPS = 12, STEP_MS = 40 };

static const char* uri;
static int target_x, target_y;
static int step;
static int finished;

static void fake_motion(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

// One pointer step every STEP_MS: move to the source, press, wiggle past the drag
// threshold, travel to the target, hold there while the target answers, release.
static gboolean next_step(gpointer user_data) {
  Display* display = user_data;
  const int travel_start = 3;
  const int release = travel_start + TRAVEL_STEPS + HOLD_STEPS;
  if (step == 0) {
    fake_motion(display, SOURCE_X, SOURCE_Y);
  } else if (step == 1) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
  } else if (step == 2) {
    fake_motion(display, SOURCE_X + 10, SOURCE_Y + 10);
  } else if (step < travel_start + TRAVEL_STEPS) {
    const int i = step - travel_start + 1;
    fake_motion(display, SOURCE_X + (target_x - SOURCE_X) * i / TRAVEL_STEPS,
                SOURCE_Y + (target_y - SOURCE_Y) * i / TRAVEL_STEPS);
  } else if (step < release) {
    // Small moves keep the XDND position messages going.
    fake_motion(display, target_x + (step % 2), target_y);
  } else {
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    return G_SOURCE_REMOVE;
  }
  ++step;
  return G_SOURCE_CONTINUE;
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)event;
  (void)user_data;
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
  g_timeout_add(STEP_MS, next_step, display);
  return FALSE;
}

static void on_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                        guint info, guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gchar* uris[] = {(gchar*)uri, NULL};
  gtk_selection_data_set_uris(data, uris);
  printf("offered\n");
  fflush(stdout);
}

static gboolean on_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result,
                          gpointer user_data) {
  (void)widget, (void)context, (void)user_data;
  static const char* names[] = {"success", "no-target",   "user-cancelled",
                                "timeout", "grab-broken", "error"};
  printf("failed %s\n", (unsigned)result < 6 ? names[result] : "unknown");
  fflush(stdout);
  finished = 1;
  gtk_main_quit();
  return TRUE;  // no animation back to the source
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget, (void)user_data;
  if (finished) return;
  printf("end %d\n", gdk_drag_drop_succeeded(context) ? 1 : 0);
  fflush(stdout);
  finished = 1;
  gtk_main_quit();
}

static gboolean give_up(gpointer user_data) {
  (void)user_data;
  printf("failed timeout\n");
  fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <uri> <x> <y>\n", argv[0]);
    return 2;
  }
  uri = argv[1];
  target_x = atoi(argv[2]);
  target_y = atoi(argv[3]);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 2 * SOURCE_X, 2 * SOURCE_Y);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                      GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_timeout_add_seconds(20, give_up, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return finished ? 0 : 1;
}
