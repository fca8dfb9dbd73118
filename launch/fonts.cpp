#include "launch/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>

namespace peliron::launch {

namespace {

constexpr FaceName kFaceNames[] = {
    {"ＭＳ ゴシック", FontRole::Mono},   {"MS Gothic", FontRole::Mono},
    {"ＭＳ Ｐゴシック", FontRole::Sans}, {"MS PGothic", FontRole::Sans},
    {"MS UI Gothic", FontRole::Sans},    {"ＭＳ 明朝", FontRole::Serif},
    {"MS Mincho", FontRole::Serif},      {"ＭＳ Ｐ明朝", FontRole::Serif},
    {"MS PMincho", FontRole::Serif},
};

const FcChar8* bytes(const char* s) {
    return reinterpret_cast<const FcChar8*>(s);
}

std::string familyOf(FcPattern* font) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) return {};
    return reinterpret_cast<const char*>(family);
}

// Whether the font lays text out in character cells: "i", "W" and the half-width "ｱ" one
// cell wide, "あ", "漢" and the full-width "Ｗ" two. Fontconfig's spacing cannot tell: it leaves
// the dual-width CJK monospace faces without one.
bool fixedCells(FT_Library library, FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return false;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FT_Face face = nullptr;
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0) return false;
    const auto advance = [&](FT_ULong c) -> FT_Fixed {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        FT_Fixed a = 0;
        if (glyph == 0 || FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &a) != 0) return -1;
        return a;
    };
    const FT_Fixed cell = advance('i');
    bool fixed = cell > 0;
    for (FT_ULong c : {FT_ULong{'W'}, FT_ULong{0xFF71}}) fixed = fixed && advance(c) == cell;
    for (FT_ULong c : {FT_ULong{0x3042}, FT_ULong{0x6F22}, FT_ULong{0xFF37}})
        fixed = fixed && advance(c) == 2 * cell;
    FT_Done_Face(face);
    return fixed;
}

// The family fontconfig picks for this generic name in Japanese, when it covers Japanese.
std::string preferred(FcConfig* config, const char* generic, FT_Library needFixed) {
    FcPattern* want = FcNameParse(bytes(generic));
    if (want == nullptr) return {};
    FcPatternAddString(want, FC_LANG, bytes("ja"));
    FcConfigSubstitute(config, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* got = FcFontMatch(config, want, &result);
    FcPatternDestroy(want);
    if (got == nullptr) return {};
    std::string family;
    FcLangSet* langs = nullptr;
    const bool japanese = FcPatternGetLangSet(got, FC_LANG, 0, &langs) == FcResultMatch &&
                          FcLangSetHasLang(langs, bytes("ja")) == FcLangEqual;
    if (japanese && (needFixed == nullptr || fixedCells(needFixed, got))) family = familyOf(got);
    FcPatternDestroy(got);
    return family;
}

// The order of families that cover Japanese: a Japanese cut (" JP") before the others.
bool japaneseFirst(const std::string& a, const std::string& b) {
    const bool ja = a.find("JP") != std::string::npos, jb = b.find("JP") != std::string::npos;
    return ja != jb ? ja : a < b;
}

}  // namespace

std::span<const FaceName> japaneseFaceNames() {
    return kFaceNames;
}

const std::string& JapaneseFonts::forRole(FontRole role) const {
    switch (role) {
        case FontRole::Mono:
            return mono;
        case FontRole::Sans:
            return sans;
        case FontRole::Serif:
            break;
    }
    return serif;
}

JapaneseFonts japaneseFonts() {
    JapaneseFonts out;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return out;
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* ja = FcLangSetCreate();
    FcLangSetAdd(ja, bytes("ja"));
    FcPatternAddLangSet(pattern, FC_LANG, ja);
    FcLangSetDestroy(ja);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    FcFontSet* set = FcFontList(config, pattern, objects);
    std::string firstFixed;
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            const std::string family = familyOf(set->fonts[i]);
            if (family.empty()) continue;
            if (std::find(out.families.begin(), out.families.end(), family) != out.families.end())
                continue;  // one face of each family is measured
            out.families.push_back(family);
            if (library != nullptr && fixedCells(library, set->fonts[i]) &&
                (firstFixed.empty() || japaneseFirst(family, firstFixed)))
                firstFixed = family;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(out.families.begin(), out.families.end());
    if (!out.families.empty()) {
        if (library != nullptr) out.mono = preferred(config, "monospace", library);
        // Fontconfig's monospace choice may be a font without fixed cells: any fixed one will do.
        if (out.mono.empty()) out.mono = firstFixed;
        out.sans = preferred(config, "sans-serif", nullptr);
        out.serif = preferred(config, "serif", nullptr);
    }
    if (library != nullptr) FT_Done_FreeType(library);
    FcConfigDestroy(config);
    return out;
}

}  // namespace peliron::launch
