/* The floor of an update run: the file system work that no implementation
 * can avoid, done as plainly as POSIX allows, so that bench/run can compare
 * deriveriz-cli with it on the same project in the same run.
 *
 *   floor PROJECT_FOLDER FIRST COUNT      (run in the folder of main.htm)
 *
 * Lists PROJECT_FOLDER, reads its "Table of Contents.hhc" whole, looks at the
 * start page rizadN/rizadN/index.htm of every new issue (a run files only
 * issues that are whole), looks at the page of every entry the file holds
 * (its Local value below PROJECT_FOLDER, "\" taken as "/", the part after
 * "#" left out: a run tells the entries that lead to no page, and the
 * floor prints how many to standard error), writes the
 * same bytes with the blocks of COUNT new entries numbered from FIRST (a
 * group every ten) to a temporary file in the project folder, flushes it to
 * disk and renames it over the contents file, then copies ./main.htm (read
 * once) into rizadN/rizadN/frame/ of every new issue and prints the new
 * folders. It knows the answer in advance: it finds nothing out, and it
 * writes exactly what deriveriz writes for the ANSI projects of
 * bench/generate.py, so its file is also a reference for the output check.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void fail(const char *what, const char *path) {
    fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void write_all(int fd, const char *bytes, size_t size, const char *path) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write", path);
        bytes += n;
        size -= (size_t)n;
    }
}

static char *read_all(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open", path);
    char *bytes = malloc((size_t)st.st_size + 1);
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, bytes + have, (size_t)st.st_size + 1 - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", path);
        if (n == 0 || (have += (size_t)n) == (size_t)st.st_size + 1) break;
    }
    close(fd);
    *size = have;
    return bytes;
}

/* Where the new blocks go: the start of the line before the last line that
 * holds "</UL>". */
static size_t insert_point(const char *text, size_t size) {
    size_t at = size;
    while (at >= 5 && memcmp(text + at - 5, "</UL>", 5) != 0) --at;
    if (at < 5) {
        fprintf(stderr, "floor: no </UL> line\n");
        exit(1);
    }
    size_t line = at - 5;
    while (line > 0 && text[line - 1] != '\n' && text[line - 1] != '\r') --line;
    /* step over the previous line's break (CR LF) to the start of that line */
    size_t prev = line;
    if (prev > 0 && text[prev - 1] == '\n') --prev;
    if (prev > 0 && text[prev - 1] == '\r') --prev;
    while (prev > 0 && text[prev - 1] != '\n' && text[prev - 1] != '\r') --prev;
    return prev;
}

/* The page of every entry: one stat for each Local value. */
static long dead_entries(const char *project, const char *text, size_t size) {
    static const char marker[] = "<param name=\"Local\" value=\"";
    const size_t marker_size = sizeof marker - 1;
    char path[4096];
    const size_t base = (size_t)snprintf(path, sizeof path, "%s/", project);
    long dead = 0;
    const char *at = text, *end = text + size;
    while ((at = memmem(at, (size_t)(end - at), marker, marker_size)) != NULL) {
        at += marker_size;
        const char *quote = memchr(at, '"', (size_t)(end - at));
        if (!quote) break;
        size_t n = base;
        for (const char *c = at; c < quote && *c != '#' && n + 1 < sizeof path; ++c) path[n++] = *c == '\\' ? '/' : *c;
        path[n] = '\0';
        at = quote;
        if (n == base || memchr(path + base, ':', n - base)) continue;
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) ++dead;
    }
    return dead;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: floor PROJECT_FOLDER FIRST COUNT\n");
        return 2;
    }
    const char *project = argv[1];
    const long first = strtol(argv[2], NULL, 10);
    const long count = strtol(argv[3], NULL, 10);
    char path[4096], temp[4096];

    /* 1. the folder listing */
    DIR *dir = opendir(project);
    if (!dir) fail("cannot list", project);
    long entries = 0;
    while (readdir(dir)) ++entries;
    closedir(dir);

    /* 2. the contents file, whole */
    snprintf(path, sizeof path, "%s/Table of Contents.hhc", project);
    size_t size;
    char *text = read_all(path, &size);
    const size_t at = insert_point(text, size);
    const long dead = dead_entries(project, text, size);

    /* 3. every new issue's start page is there */
    for (long n = first; n < first + count; ++n) {
        struct stat st;
        snprintf(path, sizeof path, "%s/rizad%ld/rizad%ld/index.htm", project, n, n);
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) fail("no start page", path);
    }
    snprintf(path, sizeof path, "%s/Table of Contents.hhc", project);

    /* 4. the new blocks */
    size_t cap = 256 + (size_t)count * 200, used = 0;
    char *blocks = malloc(cap);
    for (long n = first; n < first + count; ++n) {
        if ((n - 1) % 10 == 0)
            used += (size_t)sprintf(blocks + used,
                                    "\t</UL>\r\n\t<LI> <OBJECT type=\"text/sitemap\">\r\n"
                                    "\t\t<param name=\"Name\" value=\"%ld-%ld\">\r\n"
                                    "\t\t</OBJECT>\r\n\t<UL>\r\n",
                                    n, n + 9);
        used += (size_t)sprintf(blocks + used,
                                "\t\t<LI> <OBJECT type=\"text/sitemap\">\r\n"
                                "\t\t\t<param name=\"Name\" value=\"%ld\">\r\n"
                                "\t\t\t<param name=\"Local\" value=\"rizad%ld\\rizad%ld\\index.htm\">\r\n"
                                "\t\t\t</OBJECT>\r\n",
                                n, n, n);
    }

    /* 5. written beside the old file, flushed, renamed over it */
    snprintf(temp, sizeof temp, "%s/.Table of Contents.hhc.floor", project);
    int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail("cannot create", temp);
    write_all(out, text, at, temp);
    write_all(out, blocks, used, temp);
    write_all(out, text + at, size - at, temp);
    if (fsync(out) != 0 || close(out) != 0) fail("cannot flush", temp);
    if (rename(temp, path) != 0) fail("cannot rename", temp);

    /* 6. the template page, read once, copied into every new issue */
    size_t page_size;
    char *page = read_all("main.htm", &page_size);
    for (long n = first; n < first + count; ++n) {
        snprintf(path, sizeof path, "%s/rizad%ld/rizad%ld/frame/main.htm", project, n, n);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        write_all(fd, page, page_size, path);
        close(fd);
        printf("rizad%ld\n", n);
    }
    if (dead > 0) fprintf(stderr, "floor: %ld entries lead to no page\n", dead);
    free(page);
    free(blocks);
    free(text);
    return entries > 0 ? 0 : 1;
}
