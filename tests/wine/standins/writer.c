/* Stand-in for the patrol macro's writes: sets keys through WritePrivateProfileStringA on the
 * bare name "PELIRON.INI", as the macro does, and records how each call went.
 * Usage:
 *   WRITER.EXE LOG SECTION KEY VALUE      one write; VALUE "-" removes the key
 *   WRITER.EXE LOG SECTION KEY * COUNT    COUNT writes, KEY1=1, KEY2=2, ...
 *   ... GO                                with a last argument GO: then makes GO.waiting,
 *                                         waits (at most two minutes) until the file GO
 *                                         exists, and writes KEY=LAST once more
 * LOG gets "write I RESULT" for each call (RESULT 1 when it succeeded), then "end"; it is
 * written under another name and renamed at the end, so that it appears whole. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int logWrite(FILE* log, int i, const char* section, const char* key, const char* value) {
    const BOOL ok = WritePrivateProfileStringA(section, key, value, "PELIRON.INI");
    fprintf(log, "write %d %d\n", i, ok ? 1 : 0);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) return 2;
    const char* section = argv[2];
    const char* key = argv[3];
    const int many = strcmp(argv[4], "*") == 0;
    const int count = many && argc >= 6 ? atoi(argv[5]) : 1;
    const char* go = argc == (many ? 7 : 6) ? argv[argc - 1] : NULL;
    if (count < 1) return 2;
    char part[MAX_PATH + 16];
    snprintf(part, sizeof part, "%s.part", argv[1]);
    FILE* log = fopen(part, "wb");
    if (!log) return 3;
    int failed = 0;
    for (int i = 1; i <= count; ++i) {
        char name[256], value[32];
        if (many) {
            snprintf(name, sizeof name, "%s%d", key, i);
            snprintf(value, sizeof value, "%d", i);
        }
        const char* v = many ? value : strcmp(argv[4], "-") == 0 ? NULL : argv[4];
        failed |= logWrite(log, i, section, many ? name : key, v);
    }
    if (go) {
        char waiting[MAX_PATH + 16];
        snprintf(waiting, sizeof waiting, "%s.waiting", go);
        const HANDLE h = CreateFileA(waiting, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) return 4;
        CloseHandle(h);
        for (int waited = 0; GetFileAttributesA(go) == INVALID_FILE_ATTRIBUTES; waited += 10) {
            if (waited > 120000) return 4;
            Sleep(10);
        }
        failed |= logWrite(log, count + 1, section, key, "LAST");
    }
    fprintf(log, "end\n");
    if (fclose(log) != 0) return 5;
    if (!MoveFileExA(part, argv[1], MOVEFILE_REPLACE_EXISTING)) return 6;
    return failed ? 1 : 0;
}
