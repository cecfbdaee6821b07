/*
 * Watches the screen while a program starts: takes the root window every
 * INTERVAL_MS through shared memory (one X connection, no process per frame,
 * so the watcher costs both measured programs the same little CPU), hashes
 * each frame and prints the frames that differ from the one before.
 *
 *   frames WATCH_SECONDS INTERVAL_MS PROGRAM [ARGS...]
 *
 * Output, one record a line:
 *   empty HASH          the screen before the program starts
 *   pid PID             the program, started right after
 *   frame MS HASH       a changed frame, MS after the start
 *   exited STATUS       the program ended during the watch
 *   frames COUNT GAP    frames taken, and the longest gap between two in ms
 * The program keeps running after the watch: the caller measures and ends it.
 * With FRAMES_DUMP set to a folder, each changed frame is also written there
 * as MS.ppm, to see what the program showed when.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static uint64_t hash_frame(const XImage* image) {
    /* FNV-1a over 64-bit words: enough to tell frames apart, and cheap. */
    uint64_t hash = 1469598103934665603ULL;
    size_t size = (size_t)image->bytes_per_line * (size_t)image->height;
    const unsigned char* data = (const unsigned char*)image->data;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 1099511628211ULL;
    }
    for (; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ULL;
    return hash;
}

/* A frame of 32-bit pixels as a binary PPM; other layouts are not written. */
static void dump_frame(const char* folder, double ms, const XImage* image) {
    if (image->bits_per_pixel != 32) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/%08.1f.ppm", folder, ms);
    FILE* file = fopen(path, "wb");
    if (file == NULL) return;
    fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        const unsigned char* row = (const unsigned char*)image->data + (size_t)y * (size_t)image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            const unsigned char* pixel = row + 4 * x;
            unsigned char rgb[3] = {pixel[2], pixel[1], pixel[0]};
            fwrite(rgb, 1, 3, file);
        }
    }
    fclose(file);
}

static int fail(const char* what) {
    fprintf(stderr, "frames: %s\n", what);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: frames WATCH_SECONDS INTERVAL_MS PROGRAM [ARGS...]");
    double watch_s = atof(argv[1]);
    long interval_ms = atol(argv[2]);
    if (watch_s <= 0 || interval_ms <= 0) return fail("the watch and the interval must be positive");

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) return fail("cannot open the display");
    if (!XShmQueryExtension(display)) return fail("the display has no MIT-SHM extension");
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XShmSegmentInfo segment;
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                    ZPixmap, NULL, &segment, (unsigned)attributes.width, (unsigned)attributes.height);
    if (image == NULL) return fail("cannot create the shared image");
    segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) return fail("cannot create the shared memory segment");
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    if (!XShmAttach(display, &segment)) return fail("cannot attach the shared memory segment");
    XSync(display, False);
    /* Marked for removal now, so that no segment outlives this program. */
    shmctl(segment.shmid, IPC_RMID, NULL);

    if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) return fail("cannot read the screen");
    const char* dump = getenv("FRAMES_DUMP");
    uint64_t previous = hash_frame(image);
    printf("empty %016llx\n", (unsigned long long)previous);
    fflush(stdout);

    int64_t start = now_ns();
    pid_t child = fork();
    if (child < 0) return fail("cannot start the program");
    if (child == 0) {
        close(ConnectionNumber(display));
        /* Our output is the caller's record: the program writes beside it. */
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[3], argv + 3);
        fprintf(stderr, "frames: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    printf("pid %d\n", (int)child);
    fflush(stdout);

    int64_t interval = (int64_t)interval_ms * 1000000;
    int64_t end = start + (int64_t)(watch_s * 1e9);
    int64_t last = start;
    int64_t longest_gap = 0;
    long count = 0;
    int running = 1;
    for (int64_t due = start; due < end; due += interval) {
        int64_t taken = now_ns();
        if (taken < due) {
            struct timespec until = {(time_t)(due / 1000000000), (long)(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
            }
            taken = now_ns();
        } else if (taken - due > interval) {
            /* Fell behind: the next frame is due now, not a burst of late ones. */
            due = taken;
        }
        if (!XShmGetImage(display, root, image, 0, 0, AllPlanes)) return fail("cannot read the screen");
        ++count;
        if (taken - last > longest_gap) longest_gap = taken - last;
        last = taken;
        uint64_t hash = hash_frame(image);
        if (hash != previous) {
            double ms = (double)(taken - start) / 1e6;
            printf("frame %.1f %016llx\n", ms, (unsigned long long)hash);
            if (dump != NULL) dump_frame(dump, ms, image);
            previous = hash;
        }
        int status;
        if (running && waitpid(child, &status, WNOHANG) == child) {
            running = 0;
            printf("exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
    printf("frames %ld %.1f\n", count, (double)longest_gap / 1e6);
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    return 0;
}
