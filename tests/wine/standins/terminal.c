/* Stand-in for 秀Term: records how it was started, then ends.
 * Writes START.LOG in its own folder: the code page it runs in, its show state,
 * the GetCommandLineA bytes and each argument, texts as hex so that every byte survives.
 * The record is written to a temporary name first and then renamed, so it appears whole. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "beside.h"

static void putHex(FILE* f, const char* label, const char* text) {
    fprintf(f, "%s ", label);
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) fprintf(f, "%02x", *p);
    fputc('\n', f);
}

int main(int argc, char** argv) {
    char record[MAX_PATH + 16], part[MAX_PATH + 16];
    if (!besideSelf(record, sizeof record, "START.LOG") ||
        !besideSelf(part, sizeof part, "START.PRT"))
        return 2;

    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    GetStartupInfoA(&si);

    /* Shows where what the program prints goes. */
    printf("terminal stand-in started\n");
    fflush(stdout);

    FILE* f = fopen(part, "wb");
    if (!f) return 3;
    fprintf(f, "acp %u\n", GetACP());
    fprintf(f, "show %d\n", (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1);
    putHex(f, "cmdline", GetCommandLineA());
    fprintf(f, "argc %d\n", argc);
    for (int i = 0; i < argc; ++i) putHex(f, "arg", argv[i]);
    fprintf(f, "end\n");
    if (fclose(f) != 0) return 4;
    return MoveFileExA(part, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
