/* Times a window's first frame that shows the logo, as the X server has it:
 * starts COMMAND, then reads the pixels of every mapped window titled TITLE
 * (XGetImage) until one shows the logo's dark core (#3B475B) over at least
 * a few hundred pixels. Prints the milliseconds from just before the exec to
 * that frame, then ends COMMAND; with --keep FILE, writes the figure to
 * FILE instead, waits for COMMAND and exits with its status.
 *
 *   frame_watch [--keep FILE] TITLE COMMAND [ARGS...]
 *
 * Built by the run script with the X11 library only. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Enough of the logo's dark block that no text or shadow passes for it. */
enum { kLogoPixels = 400 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int near(unsigned long p, int r, int g, int b) {
  const int dr = (int)((p >> 16) & 0xff) - r, dg = (int)((p >> 8) & 0xff) - g,
            db = (int)(p & 0xff) - b;
  return dr * dr + dg * dg + db * db <= 12 * 12;
}

static int shows_logo(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  XImage* image = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  int count = 0;
  for (int y = 0; y < a.height && count < kLogoPixels; ++y) {
    for (int x = 0; x < a.width; ++x) count += near(XGetPixel(image, x, y), 0x3b, 0x47, 0x5b);
  }
  XDestroyImage(image);
  return count >= kLogoPixels;
}

static int search(Display* d, Window at, const char* title) {
  char* name = NULL;
  int found = 0;
  if (XFetchName(d, at, &name) && name) {
    found = strcmp(name, title) == 0 && shows_logo(d, at);
    XFree(name);
  }
  Window root, parent, *children = NULL;
  unsigned n = 0;
  if (!found && XQueryTree(d, at, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = search(d, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

static int ignore(Display* d, XErrorEvent* e) {
  (void)d, (void)e;
  return 0;
}

int main(int argc, char** argv) {
  const char* keep_file = argc > 2 && strcmp(argv[1], "--keep") == 0 ? argv[2] : NULL;
  const int keep = keep_file ? 2 : 0;
  if (argc < 3 + keep) {
    fprintf(stderr, "usage: frame_watch [--keep FILE] TITLE COMMAND [ARGS...]\n");
    return 2;
  }
  const char* title = argv[1 + keep];
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "frame_watch: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore);
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[2 + keep], argv + 2 + keep);
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) {
      fprintf(stderr, "frame_watch: %s ended before its window showed the logo\n", argv[2 + keep]);
      return 1;
    }
    if (search(d, DefaultRootWindow(d), title)) break;
    XSync(d, False);
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, NULL);
  }
  const double elapsed = now_ms() - start;
  if (!keep) {
    printf("%.1f\n", elapsed);
    fflush(stdout);
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    return 0;
  }
  FILE* out = fopen(keep_file, "w");
  if (out) {
    fprintf(out, "%.1f\n", elapsed);
    fclose(out);
  }
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
