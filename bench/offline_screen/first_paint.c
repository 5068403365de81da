/* The offline-screen benchmark's eye on the screen: waits for the first top-level window of a given
 * process to show anything brighter than the page background colour, and prints that moment.
 *
 * Usage: bench_first_paint PID TIMEOUT_MS
 * Prints the CLOCK_MONOTONIC time of the first painted frame in seconds (the clock of Python's
 * time.monotonic()), or nothing and exits 1 when the timeout passes first.
 *
 * The window is found by its _NET_WM_PID. Four rows of it across the whole width are read every
 * millisecond or so: they cross the glow behind the content, the mark and the bottom edge, where the
 * first frame of the page draws. Only what the X server shows counts, so this is what a user sees.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static const unsigned char kBackground[3] = {0x0b, 0x0f, 0x14};
static const int kTolerance = 6; /* per channel, against rounding in the compositor */

static double monotonic_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Ignored: a window can go away or be unmapped between two requests. */
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left,
                         &data) == Success &&
      data != NULL && count == 1 && format == 32) {
    pid = (long)*(unsigned long*)data;
  }
  if (data != NULL) XFree(data);
  return pid;
}

/* A mapped child of the root window that belongs to `pid`, or None. */
static Window find_window(Display* display, long pid, Atom pid_atom) {
  Window root_return, parent_return, *children = NULL, found = None;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
    return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        window_pid(display, children[i], pid_atom) == pid) {
      found = children[i];
    }
  }
  if (children != NULL) XFree(children);
  return found;
}

static int row_painted(Display* display, Window window, int width, int y) {
  XImage* image = XGetImage(display, window, 0, y, (unsigned)width, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int painted = 0;
  for (int x = 0; x < width && !painted; ++x) {
    unsigned long pixel = XGetPixel(image, x, 0);
    int channels[3] = {(int)((pixel >> 16) & 0xff), (int)((pixel >> 8) & 0xff), (int)(pixel & 0xff)};
    /* Brighter than the background: the page draws light on dark, and a window that X has not yet
     * had painted is black, which is not the page either. */
    for (int c = 0; c < 3; ++c) {
      if (channels[c] - kBackground[c] > kTolerance) painted = 1;
    }
  }
  XDestroyImage(image);
  return painted;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PID TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const long pid = strtol(argv[1], NULL, 10);
  const double deadline = monotonic_now() + strtol(argv[2], NULL, 10) / 1000.0;
  Display* display = NULL;
  while (display == NULL && monotonic_now() < deadline) {
    display = XOpenDisplay(NULL);
    if (display == NULL) usleep(10000);
  }
  if (display == NULL) return 1;
  XSetErrorHandler(ignore_error);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);

  Window window = None;
  while (window == None && monotonic_now() < deadline) {
    window = find_window(display, pid, pid_atom);
    if (window == None) usleep(2000);
  }
  while (window != None && monotonic_now() < deadline) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.width > 0) {
      const int rows[4] = {attributes.height * 35 / 100, attributes.height / 2, attributes.height * 65 / 100,
                           attributes.height * 95 / 100};
      for (int i = 0; i < 4; ++i) {
        if (row_painted(display, window, attributes.width, rows[i])) {
          printf("%.6f\n", monotonic_now());
          XCloseDisplay(display);
          return 0;
        }
      }
    }
    usleep(1000);
  }
  XCloseDisplay(display);
  return 1;
}
