// The Japanese fonts that fontconfig shows this user, and the Windows face names that
// Japanese programs ask for, each with the kind of installed font that can stand in for it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peliron::launch {

// The kind of font a Windows face name needs.
enum class FontRole { Mono, Sans, Serif };

struct FaceName {
    std::string_view name;  // UTF-8, as Wine's registry holds it
    FontRole role;
};

// The names that Japanese terminals and their dialogs ask for: ＭＳ ゴシック is what a screen
// laid out in character cells needs in fixed cells, the P and UI names are proportional, the
// Mincho names the serif ones.
std::span<const FaceName> japaneseFaceNames();

struct JapaneseFonts {
    std::vector<std::string> families;  // every family with Japanese, sorted
    std::string mono, sans, serif;      // the family for each role; empty when none fits
    const std::string& forRole(FontRole role) const;
};

// The families that cover Japanese (fontconfig's lang=ja), read afresh (FONTCONFIG_FILE is
// followed), and among them the one that fontconfig itself prefers for monospace, sans-serif
// and serif text in Japanese. The mono one must lay text out in cells (half-width one cell,
// full-width two); when fontconfig's own choice does not, another Japanese family that does.
JapaneseFonts japaneseFonts();

}  // namespace peliron::launch
