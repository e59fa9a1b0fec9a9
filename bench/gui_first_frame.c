/* Times a GUI program's first frame: starts the command in a process group of its own, polls one pixel of the
 * X screen (DISPLAY) every 2 ms until it has the colour, prints the milliseconds since the start, then stops
 * the program's process group.
 * Usage: gui_first_frame <x> <y> <RRGGBB> <timeout ms> <command> [args...]; status 1 on a timeout or when the
 * program ends first. The program's standard output is discarded. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: gui_first_frame <x> <y> <RRGGBB> <timeout ms> <command> [args...]\n");
        return 2;
    }
    const int x = atoi(argv[1]), y = atoi(argv[2]);
    const unsigned long want = strtoul(argv[3], NULL, 16);
    const double timeout = atof(argv[4]);
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "gui_first_frame: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        freopen("/dev/null", "w", stdout); /* the program's output is not wanted here */
        execvp(argv[5], argv + 5);
        perror("gui_first_frame: exec");
        _exit(127);
    }
    setpgid(child, child);
    int status = 1;
    for (;;) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long got = image ? (XGetPixel(image, 0, 0) & 0xffffff) : 0;
        if (image) XDestroyImage(image);
        const double elapsed = now_ms() - start;
        if (got == want) {
            printf("%.0f\n", elapsed);
            status = 0;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "gui_first_frame: the program ended before its first frame\n");
            return 1;
        }
        if (elapsed > timeout) {
            fprintf(stderr, "gui_first_frame: no frame within %.0f ms (pixel is %06lx)\n", timeout, got);
            break;
        }
        const struct timespec pause = {0, 2000000};
        nanosleep(&pause, NULL);
    }
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return status;
}
