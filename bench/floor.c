/* The floor of the benchmark: the work that no identifier of a collection
 * can skip, done as directly as this machine allows.
 *
 *   floor THREADS FOLDER
 *
 * Takes the files of FOLDER whose names end in ".nes" or ".zip" (any case),
 * sorted by name, and shares them among THREADS threads, each taking the
 * next file of the list in turn. Per file: read it whole; for a plain image,
 * the CRC-32 of everything after the 16-byte header; for an archive, every
 * member found through the central directory, inflated in one call into a
 * buffer of the size the directory gives, then the CRC-32 of everything
 * after its 16-byte header. Inflate and CRC-32 are libdeflate's.
 *
 * Prints the number of files and images and a sum of the CRCs (so that no
 * work can be left out); exits with status 1 when a file could not be read
 * or an archive not be unpacked. Built by bench/run.sh:
 *   cc -O2 -o floor bench/floor.c -ldeflate -pthread
 */
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HEADER = 16 };

static char** names;
static size_t nameCount;
static const char* folder;
static atomic_size_t nextName;

/* What one thread did, added up at the end. */
struct Tally {
    size_t images, errors;
    uint64_t crcSum;
};

struct Buffer {
    uint8_t* data;
    size_t size;
};

static int reserve(struct Buffer* b, size_t size) {
    if (size <= b->size) return 1;
    free(b->data);
    b->data = malloc(size);
    b->size = b->data ? size : 0;
    return b->data != NULL;
}

static uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void crcImage(struct Tally* t, const uint8_t* image, size_t length) {
    if (length > HEADER) t->crcSum += libdeflate_crc32(0, image + HEADER, length - HEADER);
    t->images++;
}

/* Reads the file whole into `b`; its length in *length. */
static int readFile(const char* name, struct Buffer* b, size_t* length) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0) return 0;
    int ok = fstat(fd, &st) == 0 && reserve(b, (size_t)st.st_size + 1);
    size_t done = 0;
    while (ok && done < (size_t)st.st_size) {
        ssize_t n = read(fd, b->data + done, (size_t)st.st_size - done);
        if (n <= 0) ok = 0;
        else done += (size_t)n;
    }
    close(fd);
    *length = done;
    return ok;
}

/* Every member of the archive in `zip`: through the central directory to
 * its local header and data, inflated into `out`. */
static int crcArchive(struct Tally* t, const uint8_t* zip, size_t length, struct Buffer* out,
                      struct libdeflate_decompressor* d) {
    if (length < 22) return 0;
    size_t end = length - 22, lowest = length > 22 + 65535 ? length - 22 - 65535 : 0;
    while (le32(zip + end) != 0x06054b50) {
        if (end == lowest) return 0;
        end--;
    }
    size_t entries = le16(zip + end + 10), p = le32(zip + end + 16);
    for (size_t i = 0; i < entries; i++) {
        if (p + 46 > length || le32(zip + p) != 0x02014b50) return 0;
        uint32_t method = le16(zip + p + 10), packed = le32(zip + p + 20), size = le32(zip + p + 24);
        size_t local = le32(zip + p + 42);
        p += 46 + le16(zip + p + 28) + le16(zip + p + 30) + le16(zip + p + 32);
        if (local + 30 > length || le32(zip + local) != 0x04034b50) return 0;
        size_t data = local + 30 + le16(zip + local + 26) + le16(zip + local + 28);
        if (data + packed > length) return 0;
        if (method == 0 && packed == size) {
            crcImage(t, zip + data, size);
        } else if (method == 8 && reserve(out, size) &&
                   libdeflate_deflate_decompress(d, zip + data, packed, out->data, size, NULL) == LIBDEFLATE_SUCCESS) {
            crcImage(t, out->data, size);
        } else {
            return 0;
        }
    }
    return 1;
}

static void* work(void* result) {
    struct Tally* t = result;
    struct Buffer file = {0}, image = {0};
    struct libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (size_t i; (i = atomic_fetch_add(&nextName, 1)) < nameCount;) {
        size_t length, n = strlen(names[i]);
        int ok = readFile(names[i], &file, &length);
        if (ok && strcasecmp(names[i] + n - 4, ".zip") == 0) ok = crcArchive(t, file.data, length, &image, d);
        else if (ok) crcImage(t, file.data, length);
        if (!ok) {
            fprintf(stderr, "floor: cannot read %s\n", names[i]);
            t->errors++;
        }
    }
    libdeflate_free_decompressor(d);
    free(file.data);
    free(image.data);
    return NULL;
}

static int byName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static int isCandidate(const char* name) {
    size_t n = strlen(name);
    return n > 4 && (strcasecmp(name + n - 4, ".nes") == 0 || strcasecmp(name + n - 4, ".zip") == 0);
}

/* The candidate names of the folder, sorted. */
static int listFolder(void) {
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    size_t room = 0;
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        if (!isCandidate(e->d_name)) continue;
        if (nameCount == room) {
            room = room ? 2 * room : 1024;
            names = realloc(names, room * sizeof *names);
            if (!names) return 0;
        }
        names[nameCount++] = strdup(e->d_name);
    }
    closedir(dir);
    qsort(names, nameCount, sizeof *names, byName);
    return 1;
}

int main(int argc, char** argv) {
    int threads = argc == 3 ? atoi(argv[1]) : 0;
    if (threads < 1 || threads > 256) {
        fprintf(stderr, "Usage: floor THREADS FOLDER\n");
        return 2;
    }
    folder = argv[2];
    if (!listFolder()) {
        fprintf(stderr, "floor: cannot list %s\n", folder);
        return 1;
    }
    struct Tally tally[256] = {{0}};
    pthread_t ids[256];
    for (int i = 1; i < threads; i++) pthread_create(&ids[i], NULL, work, &tally[i]);
    work(&tally[0]);
    for (int i = 1; i < threads; i++) pthread_join(ids[i], NULL);

    struct Tally all = {0};
    for (int i = 0; i < threads; i++) {
        all.images += tally[i].images;
        all.errors += tally[i].errors;
        all.crcSum += tally[i].crcSum;
    }
    printf("floor: %zu files, %zu images, %zu errors, CRC sum %016llx\n", nameCount, all.images, all.errors,
           (unsigned long long)all.crcSum);
    return all.errors ? 1 : 0;
}
