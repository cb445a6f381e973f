/* A slow disk for one folder, preloaded into the standalone program by export_progress.sh: every
   pwrite() into a file of a folder named $QUORVEL_SLOW_DISK_FOLDER_NAME takes as long as writing
   it at $QUORVEL_SLOW_DISK_BYTES_PER_SECOND would (a USB stick, a network share), whatever the
   real disk. A long export then lasts a known time on any machine, long enough to be watched and
   given up. The folder goes by its name alone: the test's folders are made after the program's
   environment is set. Writes anywhere else (and every other call) are the C library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*PWrite) (int, const void*, size_t, off_t);

/* Whether the descriptor's file lies in the slow folder: the kernel tells where it is now. */
static int isSlow (int fd)
{
    const char* folder = getenv ("QUORVEL_SLOW_DISK_FOLDER_NAME");
    char link[64], path[PATH_MAX];

    if (folder == NULL || folder[0] == 0)
        return 0;

    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink (link, path, sizeof path - 1);

    if (n <= 0)
        return 0;

    path[n] = 0;

    /* ".../NAME/file": the last slash ends the folder's path, the one before starts its name. */
    char* file = strrchr (path, '/');

    if (file == NULL || file == path)
        return 0;

    *file = 0;
    const char* name = strrchr (path, '/');
    return name != NULL && strcmp (name + 1, folder) == 0;
}

/* Sleeps as long as writing `bytes` at the slow rate takes. */
static void pace (size_t bytes)
{
    const char* rate = getenv ("QUORVEL_SLOW_DISK_BYTES_PER_SECOND");
    const double bytesPerSecond = rate != NULL ? atof (rate) : 0.0;

    if (bytesPerSecond <= 0.0)
        return;

    const double seconds = (double) bytes / bytesPerSecond;
    struct timespec wait = { (time_t) seconds, (long) ((seconds - (double) (time_t) seconds) * 1e9) };

    while (nanosleep (&wait, &wait) != 0)
        ;
}

static ssize_t slowWrite (const char* name, int fd, const void* data, size_t bytes, off_t offset)
{
    const PWrite real = (PWrite) dlsym (RTLD_NEXT, name);

    if (isSlow (fd))
        pace (bytes);

    return real (fd, data, bytes, offset);
}

ssize_t pwrite (int fd, const void* data, size_t bytes, off_t offset)
{
    return slowWrite ("pwrite", fd, data, bytes, offset);
}

ssize_t pwrite64 (int fd, const void* data, size_t bytes, off_t offset)
{
    return slowWrite ("pwrite64", fd, data, bytes, offset);
}
