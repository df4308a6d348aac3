#include "component/writer_table.h"

#include <algorithm>
#include <string>

namespace orvik {
namespace {

// The path's extension in ASCII lower case; empty when its last component has none.
std::string LowerExtension(const OLECHAR* path, UINT length)
{
    std::string extension;
    for (UINT i = length; i > 0; --i) {
        const OLECHAR c = path[i - 1];
        if (c == u'/' || c == u'\\')
            return {};
        if (c == u'.') {
            for (UINT j = i; j < length; ++j) {
                const OLECHAR e = path[j];
                if (e > 0x7f)
                    return {};
                extension.push_back(static_cast<char>(e >= u'A' && e <= u'Z' ? e - u'A' + u'a' : e));
            }
            return extension;
        }
    }
    return {};
}

} // namespace

const WriterRow* WriterForPath(const OLECHAR* path, UINT length)
{
    const std::string extension = LowerExtension(path, length);
    if (extension.empty())
        return nullptr;
    for (const WriterRow& row : tables::kWriters)
        if (std::find(row.extensions.begin(), row.extensions.end(), extension) != row.extensions.end())
            return &row;
    return nullptr;
}

} // namespace orvik
