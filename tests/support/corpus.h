// The shared image corpus and its MANIFEST.tsv (file, format, width, height, frames,
// expect, source, note).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvik_test {

inline std::string CorpusPath(const std::string& file)
{
    return std::string(ORVIK_CORPUS_DIR) + "/" + file;
}

// One manifest row; Size is the type the tests compare the width and height with. The
// numbers are 0 where the manifest leaves them empty.
template <class Size>
struct ManifestRowOf {
    std::string file;
    Size width = 0;
    Size height = 0;
    Size frames = 0;
    bool loads = false; // expect is "load"
    std::string note;
};

enum class Subfolders { Excluded, Included };

// The manifest rows whose file lies in one of the folders ("tga/" or "tga"), or, with
// Subfolders::Included, anywhere below one.
template <class Size>
std::vector<ManifestRowOf<Size>> ManifestRowsOf(const std::vector<std::string>& folders,
                                                Subfolders subfolders = Subfolders::Excluded)
{
    const auto wanted = [&](const std::string& file) {
        for (std::string folder : folders) {
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            if (file.rfind(folder, 0) == 0 &&
                (subfolders == Subfolders::Included || file.find('/', folder.size()) == std::string::npos))
                return true;
        }
        return false;
    };
    const auto number = [](const std::string& field) {
        return field.empty() ? Size{0} : static_cast<Size>(std::stol(field));
    };
    std::vector<ManifestRowOf<Size>> rows;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            columns.push_back(field);
        if (columns.size() < 8 || !wanted(columns[0]))
            continue;
        rows.push_back({columns[0], number(columns[2]), number(columns[3]), number(columns[4]),
                        columns[5] == "load", columns[7]});
    }
    return rows;
}

} // namespace orvik_test
