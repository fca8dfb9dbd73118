/* Stand-in for a Japanese terminal's screen font: asks GDI for "ＭＳ ゴシック" at default pitch
 * in the Shift-JIS character set, as such terminals do, and records what it got.
 * Writes FONT.LOG in its own folder:
 *   face HEX        the face GDI chose (GetTextFaceW, as UTF-8 in hex)
 *   fixed 0|1       whether the text metrics call it a fixed-pitch font
 *   narrow N        the width of "i", "W" and "ｱ" when they are one width, else -1
 *   wide N          the width of "あ", "漢" and "Ｗ" when they are one width, else -1
 *   cells 0|1       whether a half-width character takes one cell and a full-width one two
 * The record is written to a temporary name first and then renamed, so it appears whole. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "beside.h"

/* The width of each character when all are the same, else -1. */
static int oneWidth(HDC dc, const WCHAR* chars) {
    int width = -1;
    for (const WCHAR* c = chars; *c; ++c) {
        SIZE size;
        if (!GetTextExtentPoint32W(dc, c, 1, &size)) return -1;
        if (width >= 0 && size.cx != width) return -1;
        width = size.cx;
    }
    return width;
}

int main(void) {
    char record[MAX_PATH + 16], part[MAX_PATH + 16];
    if (!besideSelf(record, sizeof record, "FONT.LOG") ||
        !besideSelf(part, sizeof part, "FONT.PRT"))
        return 2;

    HDC dc = CreateCompatibleDC(NULL);
    if (!dc) return 3;
    /* ＭＳ ゴシック */
    static const WCHAR kFace[] = {0xFF2D, 0xFF33, 0x0020, 0x30B4, 0x30B7, 0x30C3, 0x30AF, 0};
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, kFace);
    if (!font) return 4;
    SelectObject(dc, font);

    WCHAR face[LF_FACESIZE + 1];
    char faceUtf8[4 * LF_FACESIZE + 4];
    memset(face, 0, sizeof face);
    memset(faceUtf8, 0, sizeof faceUtf8);
    GetTextFaceW(dc, LF_FACESIZE, face);
    WideCharToMultiByte(CP_UTF8, 0, face, -1, faceUtf8, sizeof faceUtf8 - 1, NULL, NULL);

    TEXTMETRICW tm;
    memset(&tm, 0, sizeof tm);
    GetTextMetricsW(dc, &tm);
    /* The bit is named the other way round: set means a variable pitch. */
    const int fixed = (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0;

    static const WCHAR kNarrow[] = {L'i', L'W', 0xFF71, 0};
    static const WCHAR kWide[] = {0x3042, 0x6F22, 0xFF37, 0};
    const int narrow = oneWidth(dc, kNarrow);
    const int wide = oneWidth(dc, kWide);

    FILE* f = fopen(part, "wb");
    if (!f) return 5;
    fprintf(f, "face ");
    for (const unsigned char* p = (const unsigned char*)faceUtf8; *p; ++p) fprintf(f, "%02x", *p);
    fprintf(f, "\nfixed %d\nnarrow %d\nwide %d\n", fixed, narrow, wide);
    fprintf(f, "cells %d\nend\n", narrow > 0 && wide == 2 * narrow);
    if (fclose(f) != 0) return 6;
    DeleteObject(font);
    DeleteDC(dc);
    return MoveFileExA(part, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 7;
}
