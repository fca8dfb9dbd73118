/* The path of a file in the folder of the running stand-in, so that the test finds what it
 * wrote however it was started. */
#pragma once

#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Writes the path into out; 0 when this program's own path cannot be had or it does not fit. */
static int besideSelf(char* out, size_t size, const char* name) {
    char self[MAX_PATH + 8];
    DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    char* slash = strrchr(self, '\\');
    if (slash) slash[1] = 0;
    const int len = snprintf(out, size, "%s%s", slash ? self : "", name);
    return len > 0 && (size_t)len < size;
}
