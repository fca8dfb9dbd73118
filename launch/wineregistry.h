// The registry of the Wine prefix, read and written only through Wine's own `reg`, which
// keeps the registry's files consistent with a running wineserver. Texts are UTF-8; `reg` runs
// with the Japanese locale, so that it reads its arguments and writes its answers in code
// page 932 and keeps Japanese value names.
#pragma once

#include <string>
#include <vector>

namespace peliron::launch {

// The key that maps a font face name that programs ask for to an installed family.
inline constexpr const char* kFontReplacementsKey = "HKCU\\Software\\Wine\\Fonts\\Replacements";

struct RegistryValue {
    std::string name, type, data;
};

struct RegistryKey {
    bool read = false;    // `reg` answered (the key exists or is known to be missing)
    bool exists = false;  // the key is there
    std::vector<RegistryValue> values;
    std::string error;  // why it could not be read
    const RegistryValue* find(const std::string& name) const;
};

// The values of a key, as `wine reg query KEY` lists them.
RegistryKey queryRegistry(const std::string& key);

// Sets a REG_SZ value (the key is made when missing); empty on success, else why not.
std::string setRegistryString(const std::string& key, const std::string& name,
                              const std::string& data);

// The environment that Wine's helpers run in: the Japanese locale, quiet, and no offer to
// download Mono or Gecko (nothing may reach for the network).
std::vector<std::string> wineHelperEnvironment();

// What `reg` prints, read: the values of the first key listed. Lines hold
// "    NAME    TYPE    DATA"; a name may hold blanks, so the type is found by its REG_ prefix.
std::vector<RegistryValue> parseRegQuery(const std::string& utf8);

}  // namespace peliron::launch
