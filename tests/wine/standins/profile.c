/* Stand-in for the patrol macro's reads: asks the profile functions for the bare name
 * "PELIRON.INI", as the macro does, and writes the answers.
 * Usage: PROFILE.EXE QUERIES ANSWERS. Each line of QUERIES is one read, texts in hex
 * ("-" for an empty text):
 *   S section key default capacity    GetPrivateProfileStringA
 *   I section key default             GetPrivateProfileIntA
 * ANSWERS gets "acp N" and then one line per query, in order: the text in hex ("-" when
 * empty), or the decimal integer. It is written to a temporary name and renamed at the end. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define TEXT_MAX 4096

static int unhex(const char* hex, char* out, size_t cap) {
    size_t len = strlen(hex);
    if (strcmp(hex, "-") == 0) {
        out[0] = 0;
        return 1;
    }
    if (len % 2 != 0 || len / 2 >= cap) return 0;
    for (size_t i = 0; i < len / 2; ++i) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) return 0;
        out[i] = (char)v;
    }
    out[len / 2] = 0;
    return 1;
}

static void putHex(FILE* f, const char* text) {
    if (!*text) fputc('-', f);
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) fprintf(f, "%02x", *p);
    fputc('\n', f);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 3;
    char part[MAX_PATH + 16];
    snprintf(part, sizeof part, "%s.part", argv[2]);
    FILE* out = fopen(part, "wb");
    if (!out) return 4;
    fprintf(out, "acp %u\n", GetACP());

    static char line[4 * TEXT_MAX], a[TEXT_MAX], b[TEXT_MAX], c[TEXT_MAX], value[TEXT_MAX];
    static char sa[2 * TEXT_MAX], sb[2 * TEXT_MAX], sc[2 * TEXT_MAX];
    while (fgets(line, sizeof line, in)) {
        char kind;
        int number = 0;
        if (sscanf(line, "%c %8191s %8191s %8191s %d", &kind, sa, sb, sc, &number) < 4 ||
            !unhex(sa, a, sizeof a) || !unhex(sb, b, sizeof b)) {
            fprintf(out, "bad\n");
            continue;
        }
        if (kind == 'S' && unhex(sc, c, sizeof c) && number > 0 && number <= TEXT_MAX) {
            memset(value, 0, sizeof value);
            GetPrivateProfileStringA(a, b, c, value, (DWORD)number, "PELIRON.INI");
            putHex(out, value);
        } else if (kind == 'I') {
            fprintf(out, "%d\n", (int)GetPrivateProfileIntA(a, b, atoi(sc), "PELIRON.INI"));
        } else {
            fprintf(out, "bad\n");
        }
    }
    fclose(in);
    fprintf(out, "end\n");
    if (fclose(out) != 0) return 5;
    return MoveFileExA(part, argv[2], MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
