/* Stand-in for 秀Term under a patrol: notes its start and end in RUNS.LOG beside itself, and
 * the net (its last argument) says what it does in between: "waitN" takes N seconds, "exitN"
 * ends with status N, "hang" waits ten minutes, as a terminal whose script never ends, and
 * "window" shows a real window for a moment, as the terminal does, noting "shown" once the
 * window stands on the display (which needs one that opens). A start
 * while another one runs in the prefix notes "overlaps" first: one terminal at a time. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "beside.h"

static char logPath[MAX_PATH + 16];

static int note(const char* what, const char* net) {
    FILE* f = fopen(logPath, "ab");
    if (!f) return 0;
    fprintf(f, "%s %s %lu\n", what, net, (unsigned long)GetCurrentProcessId());
    return fclose(f) == 0;
}

/* A window of the terminal's kind, shown, its messages handled for half a second. */
static int showWindow(const char* net) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "PelironWaiter";
    if (!RegisterClassA(&wc)) return 0;
    HWND w = CreateWindowExA(0, "PelironWaiter", net, WS_OVERLAPPEDWINDOW, 10, 10, 320, 200, NULL,
                             NULL, wc.hInstance, NULL);
    if (w == NULL) return 0;
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    const DWORD until = GetTickCount() + 500;
    MSG m;
    while (GetTickCount() < until) {
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        Sleep(10);
    }
    const int shown = IsWindowVisible(w) != 0;
    DestroyWindow(w);
    return shown && note("shown", net);
}

int main(int argc, char** argv) {
    if (!besideSelf(logPath, sizeof logPath, "RUNS.LOG")) return 2;
    const char* net = argc > 1 ? argv[argc - 1] : "";
    /* Held until the process ends, however it ends: the server closes a dead process's handles. */
    HANDLE once = CreateMutexA(NULL, FALSE, "PelironWaiterOnce");
    if (once != NULL && GetLastError() == ERROR_ALREADY_EXISTS && !note("overlaps", net)) return 3;
    if (!note("start", net)) return 3;
    if (strncmp(net, "wait", 4) == 0) Sleep((DWORD)atoi(net + 4) * 1000);
    if (strcmp(net, "hang") == 0) Sleep(600 * 1000);
    if (strcmp(net, "window") == 0 && !showWindow(net)) return 4;
    const int code = strncmp(net, "exit", 4) == 0 ? atoi(net + 4) : 0;
    if (!note("end", net)) return 3;
    return code;
}
