// The least window manager that gives minimising a meaning on Xvfb: maps what asks
// to be mapped, honours an initial iconic state, iconifies on WM_CHANGE_STATE, keeps
// WM_STATE current, and, like desktop window managers, restores and focuses a window
// on _NET_ACTIVE_WINDOW (the only EWMH hint it announces). Resizes go through
// unchanged. Runs until its display closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

enum { max_windows = 256 };

static Atom wm_state;
static Atom wm_change_state;
static Atom net_active_window;
// Windows this manager unmapped itself; their next UnmapNotify is an iconify, not
// a withdraw by the client.
static Window iconifying[max_windows];
static int iconifying_count;

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static int redirect_refused;
static int note_redirect_refused(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) redirect_refused = 1;
  return 0;
}

static void set_state(Display* display, Window window, long state) {
  long data[2] = {state, None};
  XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, (unsigned char*)data,
                  2);
}

static long get_state(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long state = WithdrawnState;
  if (XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                         &after, &data) == Success &&
      data && count >= 1)
    state = ((long*)data)[0];
  if (data) XFree(data);
  return state;
}

static int take_iconifying(Window window) {
  for (int i = 0; i < iconifying_count; ++i) {
    if (iconifying[i] == window) {
      iconifying[i] = iconifying[--iconifying_count];
      return 1;
    }
  }
  return 0;
}

static void iconify(Display* display, Window window) {
  if (iconifying_count < max_windows) iconifying[iconifying_count++] = window;
  XUnmapWindow(display, window);
  set_state(display, window, IconicState);
}

static void activate(Display* display, Window window) {
  if (get_state(display, window) == IconicState) {
    XMapWindow(display, window);
    set_state(display, window, NormalState);
  }
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
}

// Announces the window manager and _NET_ACTIVE_WINDOW the way GDK looks for them.
static void announce(Display* display, Window root) {
  Window check = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&check, 1);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check,
                  1);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                  (unsigned char*)&net_active_window, 1);
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, check, name, utf8, 8, PropModeReplace, (unsigned char*)"miniwm", 6);
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  wm_state = XInternAtom(display, "WM_STATE", False);
  wm_change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
  net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Window root = DefaultRootWindow(display);

  XSetErrorHandler(note_redirect_refused);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  if (redirect_refused) {
    fprintf(stderr, "another window manager is running\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  announce(display, root);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapRequest: {
        Window window = event.xmaprequest.window;
        // Only a window coming out of the withdrawn state picks its initial state;
        // mapping an iconic window restores it.
        XWMHints* hints = XGetWMHints(display, window);
        const int start_iconic = get_state(display, window) == WithdrawnState && hints &&
                                 (hints->flags & StateHint) && hints->initial_state == IconicState;
        if (hints) XFree(hints);
        if (start_iconic) {
          set_state(display, window, IconicState);
        } else {
          XMapWindow(display, window);
          set_state(display, window, NormalState);
        }
        break;
      }
      case ConfigureRequest: {
        XConfigureRequestEvent* request = &event.xconfigurerequest;
        XWindowChanges changes = {
            request->x,     request->y,     request->width, request->height, request->border_width,
            request->above, request->detail};
        XConfigureWindow(display, request->window, (unsigned)request->value_mask, &changes);
        break;
      }
      case ClientMessage:
        if (event.xclient.message_type == wm_change_state && event.xclient.data.l[0] == IconicState)
          iconify(display, event.xclient.window);
        else if (event.xclient.message_type == net_active_window)
          activate(display, event.xclient.window);
        break;
      case UnmapNotify:
        // A client withdrawing its window (hide) is not an iconify.
        if (!take_iconifying(event.xunmap.window))
          XDeleteProperty(display, event.xunmap.window, wm_state);
        break;
      default:
        break;
    }
  }
}
