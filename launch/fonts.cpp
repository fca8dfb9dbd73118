/*
 * Finds the installed fonts that cover Japanese and picks one family each for monospaced, sans and
 * serif text. japaneseFonts loads Fontconfig and FreeType through fontLibraries, lists the
 * families, then lets preferred ask Fontconfig for its choice per generic name. FreeType is used
 * to measure glyph widths, so that a monospaced choice is accepted on its real advances. The
 * results are copied into strings, so nothing returned depends on the Fontconfig or FreeType
 * objects, which are released before the return.
 */
#include "launch/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>

#include "launch/ondemand.h"

namespace peliron::launch {

namespace {

// Fontconfig and FreeType, loaded at the first look at the fonts: only the checks of the
// prefix need them.
// clang-format off
#define PELIRON_FONTCONFIG_FUNCTIONS(F)                                                       \
    F(FcConfigDestroy) F(FcConfigSubstitute) F(FcDefaultSubstitute) F(FcFontList)             \
    F(FcFontMatch) F(FcFontSetDestroy) F(FcInitLoadConfigAndFonts) F(FcLangSetAdd)            \
    F(FcLangSetCreate) F(FcLangSetDestroy) F(FcLangSetHasLang) F(FcNameParse)                 \
    F(FcObjectSetBuild) F(FcObjectSetDestroy) F(FcPatternAddLangSet) F(FcPatternAddString)    \
    F(FcPatternCreate) F(FcPatternDestroy) F(FcPatternGetInteger) F(FcPatternGetLangSet)      \
    F(FcPatternGetString)
#define PELIRON_FREETYPE_FUNCTIONS(F)                                                         \
    F(FT_Done_Face) F(FT_Done_FreeType) F(FT_Get_Advance) F(FT_Get_Char_Index)                \
    F(FT_Init_FreeType) F(FT_New_Face)
// clang-format on

struct FontLibraries {
// The same name lists declare the pointers here and fill them in fontLibraries, so a function
// added to a list gets both. decltype takes each type from the library's header.
#define PELIRON_MEMBER(name) decltype(&::name) name = nullptr;
    PELIRON_FONTCONFIG_FUNCTIONS(PELIRON_MEMBER)
    PELIRON_FREETYPE_FUNCTIONS(PELIRON_MEMBER)
#undef PELIRON_MEMBER
    bool ok = false;  // every function is there
};

const FontLibraries& fontLibraries() {
    // A function-local static is initialised once, even with several threads calling, so a failed
    // load is not tried again in this process.
    static const FontLibraries loaded = [] {
        FontLibraries f;
        std::string why;
        void* fontconfig = libraryOnDemand("libfontconfig.so.1", why);
        void* freetype = libraryOnDemand("libfreetype.so.6", why);
        f.ok = true;
// The lookup stands before && so that it runs for each name even after one has failed; one failure
// keeps ok false to the end.
#define PELIRON_FROM_FONTCONFIG(name) f.ok = functionOf(fontconfig, #name, f.name, why) && f.ok;
#define PELIRON_FROM_FREETYPE(name) f.ok = functionOf(freetype, #name, f.name, why) && f.ok;
        PELIRON_FONTCONFIG_FUNCTIONS(PELIRON_FROM_FONTCONFIG)
        PELIRON_FREETYPE_FUNCTIONS(PELIRON_FROM_FREETYPE)
#undef PELIRON_FROM_FONTCONFIG
#undef PELIRON_FROM_FREETYPE
        return f;
    }();
    return loaded;
}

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

std::string familyOf(const FontLibraries& f, FcPattern* font) {
    FcChar8* family = nullptr;
    // The string belongs to the pattern, so it is copied on return, before the caller destroys the
    // pattern or its set.
    if (f.FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch) return {};
    return reinterpret_cast<const char*>(family);
}

// Whether the font lays text out in character cells: "i", "W" and the half-width "ｱ" one
// cell wide, "あ", "漢" and the full-width "Ｗ" two. Fontconfig's spacing cannot tell: it leaves
// the dual-width CJK monospace faces without one.
bool fixedCells(const FontLibraries& f, FT_Library library, FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (f.FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return false;
    // The result is not tested: without an index the value stays 0, the first face in the file.
    f.FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FT_Face face = nullptr;
    if (f.FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) != 0)
        return false;
    const auto advance = [&](FT_ULong c) -> FT_Fixed {
        const FT_UInt glyph = f.FT_Get_Char_Index(face, c);
        FT_Fixed a = 0;
        // Widths are in unscaled font units, so no size has to be set first. A missing glyph gives
        // -1, which can equal neither a positive cell nor its double, so a font lacking one of the
        // six characters is refused.
        if (glyph == 0 || f.FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &a) != 0) return -1;
        return a;
    };
    const FT_Fixed cell = advance('i');
    // The cell must be positive: with zero widths throughout, every comparison below would hold.
    // With "i" at 500, "W" and "ｱ" must be 500 and "あ", "漢" and "Ｗ" 1000; a "W" of 900 ends it.
    bool fixed = cell > 0;
    for (FT_ULong c : {FT_ULong{'W'}, FT_ULong{0xFF71}}) fixed = fixed && advance(c) == cell;
    for (FT_ULong c : {FT_ULong{0x3042}, FT_ULong{0x6F22}, FT_ULong{0xFF37}})
        fixed = fixed && advance(c) == 2 * cell;
    f.FT_Done_Face(face);
    return fixed;
}

// The family fontconfig picks for this generic name in Japanese, when it covers Japanese.
std::string preferred(const FontLibraries& f, FcConfig* config, const char* generic,
                      FT_Library needFixed) {
    FcPattern* want = f.FcNameParse(bytes(generic));
    if (want == nullptr) return {};
    f.FcPatternAddString(want, FC_LANG, bytes("ja"));
    // The configuration's rules and then the defaults must be applied to the pattern before
    // FcFontMatch, or the match would ignore the user's preferences.
    f.FcConfigSubstitute(config, want, FcMatchPattern);
    f.FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* got = f.FcFontMatch(config, want, &result);
    f.FcPatternDestroy(want);
    if (got == nullptr) return {};
    std::string family;
    FcLangSet* langs = nullptr;
    // FcFontMatch returns the nearest font even when it lacks the language asked for, so the
    // coverage is checked on the font it gave.
    const bool japanese = f.FcPatternGetLangSet(got, FC_LANG, 0, &langs) == FcResultMatch &&
                          f.FcLangSetHasLang(langs, bytes("ja")) == FcLangEqual;
    // A null needFixed means that any width will do, as for sans and serif.
    if (japanese && (needFixed == nullptr || fixedCells(f, needFixed, got)))
        family = familyOf(f, got);
    f.FcPatternDestroy(got);
    return family;
}

// The order of families that cover Japanese: a Japanese cut (" JP") before the others.
bool japaneseFirst(const std::string& a, const std::string& b) {
    const bool ja = a.find("JP") != std::string::npos, jb = b.find("JP") != std::string::npos;
    // A name with "JP" wins whatever its spelling: "Noto Sans Mono CJK JP" comes before
    // "IPAGothic". Two names alike in this are ordered by their bytes.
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
    const FontLibraries& f = fontLibraries();
    // Without the libraries no font is visible, as without fontconfig's configuration.
    if (!f.ok) return out;
    FcConfig* config = f.FcInitLoadConfigAndFonts();
    if (config == nullptr) return out;
    FcPattern* pattern = f.FcPatternCreate();
    FcLangSet* ja = f.FcLangSetCreate();
    f.FcLangSetAdd(ja, bytes("ja"));
    f.FcPatternAddLangSet(pattern, FC_LANG, ja);
    // The pattern keeps its own copy of the language set, so this one can go at once.
    f.FcLangSetDestroy(ja);
    FcObjectSet* objects = f.FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, nullptr);
    FT_Library library = nullptr;
    // Without FreeType no width can be measured: mono stays empty, while the families, sans and
    // serif are still found.
    if (f.FT_Init_FreeType(&library) != 0) library = nullptr;
    FcFontSet* set = f.FcFontList(config, pattern, objects);
    std::string firstFixed;
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            const std::string family = familyOf(f, set->fonts[i]);
            if (family.empty()) continue;
            if (std::find(out.families.begin(), out.families.end(), family) != out.families.end())
                continue;  // one face of each family is measured
            out.families.push_back(family);
            // Keeps the first fixed family by japaneseFirst, so the choice among those measured
            // does not hang on the order in which Fontconfig lists them.
            if (library != nullptr && fixedCells(f, library, set->fonts[i]) &&
                (firstFixed.empty() || japaneseFirst(family, firstFixed)))
                firstFixed = family;
        }
        f.FcFontSetDestroy(set);
    }
    f.FcObjectSetDestroy(objects);
    f.FcPatternDestroy(pattern);
    std::sort(out.families.begin(), out.families.end());
    // With no Japanese family listed, all three roles stay empty.
    if (!out.families.empty()) {
        if (library != nullptr) out.mono = preferred(f, config, "monospace", library);
        // Fontconfig's monospace choice may be a font without fixed cells: any fixed one will do.
        if (out.mono.empty()) out.mono = firstFixed;
        out.sans = preferred(f, config, "sans-serif", nullptr);
        out.serif = preferred(f, config, "serif", nullptr);
    }
    if (library != nullptr) f.FT_Done_FreeType(library);
    f.FcConfigDestroy(config);
    return out;
}

}  // namespace peliron::launch
