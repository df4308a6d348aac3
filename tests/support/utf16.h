// UTF-8 text (paths, names) as the UTF-16 the wide-character calls take.
#pragma once

#include "automation/automation.h"

#include <cstddef>
#include <string>

namespace orvik_test {

// Text in the characters the platform's wide calls take (char16_t here, wchar_t on Windows).
using OleString = std::basic_string<OLECHAR>;

inline OleString Utf16(const std::string& utf8)
{
    OleString out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (code >= 0x10000) {
            out.push_back(static_cast<OLECHAR>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<OLECHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<OLECHAR>(code));
        }
    }
    return out;
}

} // namespace orvik_test
